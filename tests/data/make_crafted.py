#!/usr/bin/env python3
"""Makes the fixtures whose frames are put together byte by byte: inputs on which a decoder that
began in the middle of the stream can give other frames, or other samples, than one that began at
its start, however well the two agreed on the frames before. Needs lame and sox. The results are
committed; run again only to change them.

  freeformat_lone_frame.mp3  44.1 kHz stereo layer III, no bit reservoir: tone 0.3 s at 64 kbps,
                             0.3 s of tone in free format at 64 kbps, then 64 kbps frames again:
                             tone 1 s, quiet 2 s, one loud free-format frame, quiet 2 s, tone
                             0.5 s. Only a decoder that met the first free-format frames knows
                             their size; any other steps over the lone frame.
  two_chains.mp3             48 kHz stereo layer I at 416 kbps, one frame to a block, from byte
                             208 on; half a frame into each, a copy of the header starts a frame
                             of a second chain of valid headers, at every block boundary. The
                             second chain hums at -1 to 2 throughout, as the first does in its
                             quiet frames: loud 0.08 s, quiet 1.6 s, twice over, loud 0.08 s.
                             Decoders that begin at a block boundary find the second chain, and
                             its frames match the first's in all but their place in the input.
  undecodable_run.mp3        48 kHz mono layer I: loud 0.32 s, then 4.8 s of frames with the
                             forbidden bit allocation 1111, which libmpg123 answers with zeros,
                             its synthesis left as the last loud frame left it; then quiet 3.2 s
                             and loud 0.32 s. Only the decoder that played the loud frames plays
                             their tail into the first quiet frame.
  refused_side_info.mp3      44.1 kHz mono layer III, no bit reservoir: tone 0.5 s, then 4 s of
                             quiet frames whose side info claims window switching with block type
                             0, which libmpg123 refuses and answers with zeros, quiet 4 s, tone.
                             The tone's overlap waits in the decoder that played it.

And the parallel fuzzer's seeds of the same kinds, in fuzz/seeds/parallel_fuzzer/:

  two_chains_short.mp3       two_chains.mp3 with one pause.
  undecodable_short.mp3      undecodable_run.mp3 with 2.8 s of undecodable frames.
"""
import os
import random
import struct
import subprocess
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))


class Bits:
    """Writes bits most significant first."""

    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, value, width):
        self.value = (self.value << width) | (value & ((1 << width) - 1))
        self.count += width

    def bytes(self, length):
        assert self.count <= 8 * length
        return (self.value << (8 * length - self.count)).to_bytes(length, "big")


# MPEG-1 layer I, 32 kbps, 48 kHz, mono, no CRC: 12 x 32000 / 48000 = 8 slots of 4 bytes.
LAYER1_HEADER = bytes([0xFF, 0xFF, 0x14, 0xC0])
LAYER1_FRAME = 32


def layer1_frame(kind, rng):
    """One 32-byte frame: 'quiet' allocates no subband, 'loud' gives subband 1 4-bit samples at
    the largest scale factor, 'forbidden' allocates 1111 to subband 0, 'partial' gives subbands
    0 to 2 15-bit samples, which the frame's 224 bits hold for one of its 12 synthesis steps."""
    bits = Bits()
    for subband in range(32):
        allocation = 0
        if kind == "loud" and subband == 1:
            allocation = 3  # 4 bits a sample
        if kind == "forbidden" and subband == 0:
            allocation = 15
        if kind == "partial" and subband < 3:
            allocation = 14  # 15 bits a sample
        bits.put(allocation, 4)
    if kind == "loud":
        bits.put(0, 6)  # scale factor 2.0
        for _ in range(12):
            bits.put(rng.choice([0, 1, 14, 15]), 4)  # near the extremes, either sign
    if kind == "partial":
        for _ in range(3):
            bits.put(60, 6)  # a small scale factor
        for _ in range(3):
            bits.put(1 << 14, 15)  # about 0
    return LAYER1_HEADER + bits.bytes(LAYER1_FRAME - 4)


def layer1_stream(plan, seed):
    rng = random.Random(seed)
    return b"".join(layer1_frame(kind, rng) for kind, count in plan for _ in range(count))


# MPEG-1 layer I, 416 kbps, 48 kHz, stereo, no CRC: 12 x 416000 / 48000 = 104 slots of 4 bytes,
# one frame to a block.
STEREO_HEADER = bytes([0xFF, 0xFF, 0xD4, 0x00])
STEREO_FRAME = 416


def stereo_frame(kind, rng, hum_scale):
    """The first bytes of a stereo frame: 'loud' gives subband 1 of both channels 4-bit samples at
    the largest scale factor; 'hum' gives subband 0 of both 2-bit samples at a scale factor small
    enough that they come out as -1, 0 or 1."""
    bits = Bits()
    for subband in range(32):
        for _ in range(2):
            bits.put(3 if kind == "loud" and subband == 1 else
                     1 if kind == "hum" and subband == 0 else 0, 4)
    bits.put(0 if kind == "loud" else hum_scale, 6)
    bits.put(0 if kind == "loud" else hum_scale, 6)
    for _ in range(12):
        for _ in range(2):
            if kind == "loud":
                bits.put(rng.choice([0, 1, 14, 15]), 4)  # near the extremes, either sign
            else:
                bits.put(rng.choice([0, 1, 2]), 2)
    return STEREO_HEADER + bits.bytes((bits.count + 7) // 8)


def two_chains(repeats=2, hum_scale=47):
    # 384 instants of two channels a frame: 200 frames count as 1.74 s of pause.
    rng = random.Random(2)
    plan = [("loud", 10), ("hum", 200)] * repeats + [("loud", 10)]
    out = bytearray(STEREO_FRAME // 2)  # the first header comes half a frame in
    for kind, count in plan:
        for _ in range(count):
            frame = bytearray(STEREO_FRAME)
            body = stereo_frame(kind, rng, hum_scale)
            frame[:len(body)] = body
            # Half a frame in, a copy of the header starts a frame of the second chain, which
            # hums as quietly as the first chain's quiet frames: every block boundary falls on
            # one of these copies.
            copy = stereo_frame("hum", rng, hum_scale)
            frame[STEREO_FRAME // 2:STEREO_FRAME // 2 + len(copy)] = copy
            out += frame
    return bytes(out)


def undecodable_run(forbidden=600):
    return layer1_stream([("loud", 40), ("forbidden", forbidden), ("quiet", 400), ("loud", 40)], 3)


def write_wav(path, seconds, sample_at, rate=44100):
    count = int(rate * seconds)
    out = bytearray()
    for i in range(count):
        value = int(round(sample_at(i)))
        out += struct.pack("<hh", value, value)
    with wave.open(path, "wb") as wav:
        wav.setnchannels(2)
        wav.setsampwidth(2)
        wav.setframerate(rate)
        wav.writeframes(bytes(out))


def layer3_frames(data):
    """Splits MPEG-1 layer III at 44.1 kHz into frames: fixed-rate ones by their bitrate, free
    format ones up to the next header."""
    rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
    frames, at = [], 0
    while at + 4 <= len(data):
        assert data[at] == 0xFF and (data[at + 1] & 0xE0) == 0xE0, at
        index, padding = data[at + 2] >> 4, (data[at + 2] >> 1) & 1
        if index != 0:
            size = 144000 * rates[index] // 44100 + padding
        else:
            size = 1
            while at + size + 1 < len(data) and not (
                    data[at + size] == 0xFF and data[at + size + 1] == data[at + 1]):
                size += 1
            if at + size + 1 >= len(data):
                size = len(data) - at
        frames.append(data[at:at + size])
        at += size
    return frames


def freeformat_lone_frame(work):
    import math

    def tone(i):
        return 16000 * math.sin(2 * math.pi * 440 * i / 44100)

    rng = random.Random(4)

    def quiet(_):
        return rng.uniform(-33, 33)  # noise about 60 dB under full scale

    def encode(name, seconds, sample_at, free):
        wav = os.path.join(work, name + ".wav")
        mp3 = os.path.join(work, name + ".mp3")
        write_wav(wav, seconds, sample_at)
        options = ["--freeformat"] if free else []
        subprocess.run(["lame", "--quiet", "-t", "--nores", "-b", "64", "--resample", "44.1"] +
                       options + [wav, mp3], check=True)
        with open(mp3, "rb") as encoded:
            return layer3_frames(encoded.read())

    opening = encode("opening", 0.3, tone, False)
    first = encode("first", 0.3, tone, True)
    loud = encode("loud", 0.5, tone, True)
    parts = [encode("tone", 1, tone, False), encode("pause1", 2, quiet, False),
             encode("pause2", 2, quiet, False), encode("end", 0.5, tone, False)]
    # A loud frame from the middle of its encode, padded as the first frames were or not: its
    # size is the learnt size plus its own padding bit.
    lone = loud[len(loud) // 2]
    # The encoder's delay and padding frames at each part's ends are near silent; the lone frame
    # stands between the two pauses.
    return b"".join(opening) + b"".join(first) + b"".join(parts[0]) + b"".join(parts[1]) + lone + \
        b"".join(parts[2]) + b"".join(parts[3])


def refused_side_info(work):
    import math
    rng = random.Random(5)

    def encode(name, seconds, sample_at):
        wav = os.path.join(work, name + ".wav")
        mp3 = os.path.join(work, name + ".mp3")
        write_wav(wav, seconds, sample_at)
        subprocess.run(["lame", "--quiet", "-t", "--nores", "-m", "m", "-b", "64", wav, mp3],
                       check=True)
        with open(mp3, "rb") as encoded:
            return layer3_frames(encoded.read())

    def tone(i):
        return 16000 * math.sin(2 * math.pi * 440 * i / 44100)

    def quiet(_):
        return rng.uniform(-33, 33)

    refused = []
    for frame in encode("refused", 4, quiet):
        changed = bytearray(frame)
        # MPEG-1 mono side info: 18 bits, then the first granule's 33 bits up to its
        # window-switching flag, set here, and its block type, 0 here.
        changed[10] = (changed[10] | 0x10) & ~0x0C
        refused.append(bytes(changed))
    # The tone's last frames are the encoder's quiet padding: without them, the loud tone's overlap
    # is what the refused frames leave in the decoder.
    return b"".join(encode("tone", 0.5, tone)[:-3] + refused + encode("quiet", 4, quiet) +
                    encode("end", 0.5, tone))


def phase_shift():
    # A frame that synthesises one step instead of 12 leaves the first decoder in a phase that
    # the frame headers do not foretell: the later decoders are put into another one.
    plan = [("loud", 40), ("partial", 1), ("quiet", 1500), ("loud", 40), ("quiet", 1500),
            ("loud", 40)]
    return layer1_stream(plan, 5)


def main():
    seeds = os.path.join(HERE, "..", "..", "fuzz", "seeds", "parallel_fuzzer")
    with tempfile.TemporaryDirectory() as work:
        outputs = {
            os.path.join(HERE, "freeformat_lone_frame.mp3"): freeformat_lone_frame(work),
            os.path.join(HERE, "two_chains.mp3"): two_chains(),
            os.path.join(HERE, "undecodable_run.mp3"): undecodable_run(),
            os.path.join(HERE, "refused_side_info.mp3"): refused_side_info(work),
            os.path.join(seeds, "two_chains_short.mp3"): two_chains(1),
            os.path.join(seeds, "undecodable_short.mp3"): undecodable_run(350),
            os.path.join(seeds, "phase_shift.mp3"): phase_shift(),
        }
    for path, data in outputs.items():
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
