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
  reservoir_lead_in.mp3      44.1 kHz mono layer III at 32 kbps, 104-byte frames: tone 1 s, then
                             12 silent frames that reach back 511 bytes, each into 0xFF bytes,
                             which so fill the 512 bytes in front of both of libmpg123's frame
                             buffers; quiet 5 s of frames that reach back none, and after every
                             29th a frame that reaches back 511 bytes, far past the 83 bytes of
                             main data the frame before it holds, into that lead-in, and decodes
                             what it finds there: 0xFF is silence, the zeros of a decoder that
                             began after the 0xFF frames a loud hiss. Tone 0.5 s.
  stale_after_layer2.mp3     As reservoir_lead_in.mp3, but the frame before each that reaches
                             back is the last of 4 quiet layer II frames (32 kbps, 104 bytes):
                             layer II leaves the reservoir's count as it was, and its frames'
                             bodies are all their buffers hold.
  freeformat_pairs.mp3       44.1 kHz joint stereo layer III, 128 kbps frames each put into a
                             160 kbps frame whose last 16 bytes hold two free-format mono headers
                             12 bytes apart: tone 0.6 s, 100 silent 40-byte free-format frames,
                             tone 0.5 s, 100 more, tone 0.3 s. A decoder that begins inside a
                             frame searches on from there, guesses a free-format size of 8 bytes
                             from the pair, keeps it when it refuses the header (8 bytes cannot
                             hold its side info), and so refuses every real free-format frame:
                             it steps over both pauses.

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


# Bitrates in kbps by MPEG-1 (0) or MPEG-2/2.5 (1), then layer; sample rates by version bits.
BITRATES = {
    (0, 1): [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    (0, 2): [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    (0, 3): [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    (1, 1): [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    (1, 2): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    (1, 3): [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
MPEG1, MPEG2, MPEG25 = 3, 2, 0  # the header's version bits
MONO, STEREO = 3, 0  # the header's channel mode


def header(version=MPEG1, layer=3, bitrate=1, rate=0, padding=0, mode=MONO, crc=False):
    """A frame header; bitrate 0 is free format."""
    bits = Bits()
    bits.put(0x7FF, 11)
    bits.put(version, 2)
    bits.put(4 - layer, 2)
    bits.put(0 if crc else 1, 1)
    bits.put(bitrate, 4)
    bits.put(rate, 2)
    bits.put(padding, 1)
    bits.put(0, 1)
    bits.put(mode, 2)
    bits.put(0, 6)  # mode extension, copyright, original, emphasis
    return bits.bytes(4)


def frame_size(version, layer, bitrate, rate, padding=0):
    """A fixed-rate frame's whole size in bytes, header included."""
    kbps = BITRATES[(0 if version == MPEG1 else 1, layer)][bitrate]
    hz = RATES[version][rate]
    if layer == 1:
        return (12000 * kbps // hz + padding) * 4
    if layer == 3 and version != MPEG1:
        return 72000 * kbps // hz + padding
    return 144000 * kbps // hz + padding


def granule(**fields):
    """One granule of one channel's layer III side info: every field 0 unless given."""
    names = ["part2_3_length", "big_values", "global_gain", "scalefac_compress",
             "window_switching", "block_type", "mixed", "table_select", "subblock_gain",
             "region0_count", "region1_count", "preflag", "scalefac_scale", "count1table_select"]
    assert set(fields) <= set(names), fields
    out = {name: 0 for name in names}
    out["table_select"], out["subblock_gain"] = [0, 0, 0], [0, 0, 0]
    out.update(fields)
    return out


def side_info(mpeg1, channels, main_data_begin, granules, scfsi=0, private=0):
    """Layer III side info: granules[gr][ch] as made by granule(), two granules in MPEG-1 and
    one in MPEG-2/2.5."""
    bits = Bits()
    bits.put(main_data_begin, 9 if mpeg1 else 8)
    bits.put(private, (5 if channels == 1 else 3) if mpeg1 else (1 if channels == 1 else 2))
    if mpeg1:
        for _ in range(channels):
            bits.put(scfsi, 4)
    for gr in granules:
        for g in gr:
            bits.put(g["part2_3_length"], 12)
            bits.put(g["big_values"], 9)
            bits.put(g["global_gain"], 8)
            bits.put(g["scalefac_compress"], 4 if mpeg1 else 9)
            bits.put(g["window_switching"], 1)
            if g["window_switching"]:
                bits.put(g["block_type"], 2)
                bits.put(g["mixed"], 1)
                for table in g["table_select"][:2]:
                    bits.put(table, 5)
                for gain in g["subblock_gain"]:
                    bits.put(gain, 3)
            else:
                for table in g["table_select"]:
                    bits.put(table, 5)
                bits.put(g["region0_count"], 4)
                bits.put(g["region1_count"], 3)
            if mpeg1:
                bits.put(g["preflag"], 1)
            bits.put(g["scalefac_scale"], 1)
            bits.put(g["count1table_select"], 1)
    size = (17 if channels == 1 else 32) if mpeg1 else (9 if channels == 1 else 17)
    return bits.bytes(size)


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


def lame_encode(work, name, seconds, sample_at, options, rate=44100):
    """Encodes seconds of sample_at (stereo WAV at the rate) with lame and the options."""
    wav = os.path.join(work, name + ".wav")
    mp3 = os.path.join(work, name + ".mp3")
    write_wav(wav, seconds, sample_at, rate)
    subprocess.run(["lame", "--quiet"] + options + [wav, mp3], check=True)
    with open(mp3, "rb") as encoded:
        return encoded.read()


def lame_frames(work, name, seconds, sample_at, options):
    """The frames of seconds of sample_at (44.1 kHz) as lame encodes them with the options, no
    Info frame and no bit reservoir."""
    return layer3_frames(lame_encode(work, name, seconds, sample_at, ["-t", "--nores"] + options))


def tone_at(level, hz=440, rate=44100):
    import math
    return lambda i: level * math.sin(2 * math.pi * hz * i / rate)


def noise_at(level, seed):
    rng = random.Random(seed)
    return lambda _: rng.uniform(-level, level)


# MPEG-1 layer III, 32 kbps, 44.1 kHz, mono: 104-byte frames (no padding), 83 bytes of main data.
SMALL_L3 = dict(version=MPEG1, layer=3, bitrate=1, rate=0, mode=MONO)
SMALL_L3_SIZE = 104


def small_l3_frame(main_data_begin, granules, body=b""):
    """A 104-byte frame of SMALL_L3, its main data body and then 0xFF to its end."""
    frame = header(**SMALL_L3) + side_info(True, 1, main_data_begin, granules) + body
    return frame + b"\xff" * (SMALL_L3_SIZE - len(frame))


def filling_frame():
    """Reaches back 511 bytes and decodes none of them (part2_3_length 0): a run of these copies
    0xFF into the 512 bytes in front of both of the decoder's frame buffers."""
    return small_l3_frame(511, [[granule()], [granule()]])


def stale_reaching_frame(gain=170):
    """Reaches back 511 bytes past a frame that reached back none and reads 2,592 bits of what it
    finds in front of that frame's buffer, as count1 quadruples (table A, no scale factors, no
    big values). 0xFF bytes give 1-bit codes of four zeros: silence. A decoder that never saw
    the frames that put them there finds zeros instead: six zero bits are the quadruple 1 0 1 1,
    three more its signs, every line of both granules sounds at the global gain."""
    quads = granule(part2_3_length=1296, global_gain=gain)
    return small_l3_frame(511, [[quads], [quads]])


def stale_lead_in(work, seed, every, between):
    """Tone 1 s, then 0xFF copied into both lead-in areas, then 5 s of quiet frames that reach back
    no bytes, with the frames between() and one that reaches into the lead-in of the frame before
    it after every so many; tone 0.5 s."""
    options = ["-m", "m", "-b", "32", "--resample", "44.1"]
    tone = lame_frames(work, "tone", 1, tone_at(16000), options)
    quiet = lame_frames(work, "quiet", 5, noise_at(33, seed), options)
    end = lame_frames(work, "end", 0.5, tone_at(16000), options)
    frames = tone[:-3] + [filling_frame()] * 12
    for i, frame in enumerate(quiet):
        frames.append(frame)
        if i % every == every - 1:
            frames += between() + [stale_reaching_frame()]
    return b"".join(frames + end)


def reservoir_lead_in(work):
    return stale_lead_in(work, 6, 29, lambda: [])


def small_l2_frame(rng, scale=36):
    """A 104-byte MPEG-1 layer II frame, 32 kbps, 44.1 kHz, mono (the allocation table of 8
    subbands): subband 0 alone, 3-level samples at a small scale factor, a hum of a few units."""
    bits = Bits()
    bits.put(1, 4)  # subband 0: 3 levels, grouped
    bits.put(0, 4)
    for _ in range(6):
        bits.put(0, 3)
    bits.put(2, 2)  # one scale factor for all three parts
    bits.put(scale, 6)
    for _ in range(12):
        bits.put(rng.randrange(27), 5)
    frame = header(version=MPEG1, layer=2, bitrate=1, rate=0, mode=MONO) + bits.bytes(12)
    return frame + bytes(SMALL_L3_SIZE - len(frame))


def stale_after_layer2(work):
    # Layer II frame bodies are all that their buffers hold: 4 quiet ones before each frame that
    # reaches back.
    rng = random.Random(7)
    return stale_lead_in(work, 8, 25, lambda: [small_l2_frame(rng) for _ in range(4)])


def silent_freeformat(mode, size):
    """A free-format MPEG-1 layer III frame at 44.1 kHz of the size that decodes no bits."""
    channels = 1 if mode == MONO else 2
    frame = header(bitrate=0, mode=mode) + side_info(True, channels, 0,
                                                     [[granule()] * channels] * 2)
    return frame + bytes(size - len(frame))


def at_160_kbps(frame):
    """A fixed-rate 44.1 kHz MPEG-1 layer III frame's header with the bitrate 160 kbps."""
    return frame[:2] + bytes([0xA0 | (frame[2] & 0x0C), frame[3]])


def freeformat_pairs(work):
    # 44.1 kHz joint stereo layer III at 128 kbps (no bit reservoir), each frame's body put into
    # a 160 kbps frame, whose last 16 bytes hold two free-format mono headers 12 bytes apart;
    # parted by runs of silent 40-byte free-format frames.
    pair_header = header(bitrate=0, mode=MONO)
    ancillary = pair_header + bytes(8) + pair_header
    size = frame_size(MPEG1, 3, 10, 0)
    silent = silent_freeformat(STEREO, 40)
    out = []
    for name, seconds in ("first", 0.6), ("second", 0.5), ("third", 0.3):
        if out:
            out += [silent] * 100
        for frame in lame_frames(work, name, seconds, tone_at(16000),
                                 ["-b", "128", "--resample", "44.1"]):
            body = frame[4:]
            assert len(body) <= size - 4 - len(ancillary), len(body)
            out.append(at_160_kbps(frame) + body + bytes(size - 4 - len(body) - len(ancillary)) +
                       ancillary)
    return b"".join(out)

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
            os.path.join(HERE, "reservoir_lead_in.mp3"): reservoir_lead_in(work),
            os.path.join(HERE, "stale_after_layer2.mp3"): stale_after_layer2(work),
            os.path.join(HERE, "freeformat_pairs.mp3"): freeformat_pairs(work),
            os.path.join(seeds, "two_chains_short.mp3"): two_chains(1),
            os.path.join(seeds, "undecodable_short.mp3"): undecodable_run(350),
            os.path.join(seeds, "phase_shift.mp3"): phase_shift(),
        }
    for path, data in outputs.items():
        with open(path, "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
