#!/usr/bin/env python3
"""Makes the parallel fuzzer's structured seeds in parallel_fuzzer/, each under 64 KB, from a
seeded random generator, so that a run makes the same bytes again. Needs lame. The results are
committed; run again only to change them.

Every seed has loud stretches and quiet ones long enough to cut at, so that the decoders' frames
matter to the pieces; past that, each kind aims at state a decoder carries from frame to frame:

  reach_*.mp3    layer III frames with arbitrary side info: main_data_begin over its whole range
                 (0-511 in MPEG-1, 0-255 in MPEG-2 and 2.5), part2_3_length, big_values (now and
                 then past 288), gains, scalefac_compress, block types (now and then the refused
                 type 0 with window switching), mixed blocks, scfsi, tables; frames of every size,
                 small ones after large ones that reach far back, so that frames reach past what
                 the frame before holds into every part of the bit reservoir and the lead-in in
                 front of it. MPEG-1, 2 and 2.5, mono and stereo; main data random, 0xFF or zeros.
  layers_*.mp3   runs of layer I, II and III at one sample rate, layer III frames reaching back
                 across the others, and switches of rate and channels.
  freeformat_*.mp3  free-format headers, and pairs of them a few bytes to a frame apart, in the
                 padding of fixed-rate frames, in junk between frames and in ID3v2 tag bodies,
                 then real free-format frames: silent crafted ones and loud ones lame made.
  audio_*.mp3    lame's own streams (bit reservoir on, an Info frame or not) of tones, noise and
                 silence at 44.1, 22.05 and 8 kHz, with crafted frames of the kinds above between
                 them.
"""
import os
import random
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "data"))
from make_crafted import (BITRATES, MONO, MPEG1, MPEG2, MPEG25, STEREO, Bits,  # noqa: E402
                          at_160_kbps, frame_size, granule, header, lame_encode, layer3_frames,
                          noise_at, side_info, silent_freeformat, tone_at)

# The crafted streams' length, at most: room for a loud run and a pause or two; mutating shorter
# inputs is quicker. Those with lame's audio take what their pauses take, up to MAX_SEED.
LIMIT = 32 * 1024
MAX_SEED = 64 * 1024 - 1
# Huffman tables 4 and 14 do not exist.
TABLES = [t for t in range(32) if t not in (4, 14)]


def side_info_size(version, mode):
    mpeg1 = version == MPEG1
    return (17 if mode == MONO else 32) if mpeg1 else (9 if mode == MONO else 17)


def random_granule(rng, mpeg1, loud, bits_available):
    """Side info of one granule and channel; loud ones have a global gain that makes most Huffman
    data audible, quiet ones one that keeps any of it far under the silence level."""
    fields = dict(
        part2_3_length=min(4095, rng.randrange(0, max(1, bits_available))),
        big_values=rng.randrange(0, 289) if rng.random() < 0.95 else rng.randrange(289, 512),
        global_gain=rng.randrange(170, 231) if loud else rng.randrange(0, 100),
        scalefac_compress=rng.randrange(16 if mpeg1 else 512),
        scalefac_scale=rng.randrange(2),
        count1table_select=rng.randrange(2),
    )
    if mpeg1:
        fields["preflag"] = rng.randrange(2)
    if rng.random() < 0.3:
        fields["window_switching"] = 1
        fields["block_type"] = rng.choice([1, 2, 2, 3]) if rng.random() < 0.95 else 0
        fields["mixed"] = int(rng.random() < 0.25)
        fields["table_select"] = [rng.choice(TABLES), rng.choice(TABLES), 0]
        fields["subblock_gain"] = [rng.randrange(8) for _ in range(3)]
    else:
        fields["table_select"] = [rng.choice(TABLES) for _ in range(3)]
        fields["region0_count"] = rng.randrange(16)
        fields["region1_count"] = rng.randrange(8)
    return granule(**fields)


def main_data(rng, length):
    kind = rng.random()
    if kind < 0.6:
        return bytes(rng.randrange(256) for _ in range(length))
    return (b"\xff" if kind < 0.8 else b"\x00") * length


def l3_frame(rng, version, rate, mode, bitrate, loud, reach=None, padding=0):
    """A layer III frame with arbitrary side info; reach is main_data_begin, random when None."""
    mpeg1 = version == MPEG1
    size = frame_size(version, 3, bitrate, rate, padding)
    own = size - 4 - side_info_size(version, mode)
    cap = 511 if mpeg1 else 255
    if reach is None:
        reach = rng.randrange(cap + 1)
    channels = 1 if mode == MONO else 2
    granules = 2 if mpeg1 else 1
    # Mostly within the bits the reservoir and the frame could hold, now and then past them.
    budget = 8 * (reach + own) // (channels * granules)
    if rng.random() < 0.1:
        budget *= 3
    info = side_info(mpeg1, channels, reach,
                     [[random_granule(rng, mpeg1, loud, budget) for _ in range(channels)]
                      for _ in range(granules)], scfsi=rng.randrange(16))
    return header(version=version, layer=3, bitrate=bitrate, rate=rate, padding=padding,
                  mode=mode) + info + main_data(rng, own)


def l12_frame(rng, version, layer, rate, mode, bitrate, loud, padding=0):
    """A layer I or II frame: random bits, which allocate and scale at random, when loud. Quiet:
    no subband allocated (silence), or in layer I subband 0 alone at the smallest scale factor,
    a hum of a unit or two."""
    size = frame_size(version, layer, bitrate, rate, padding)
    head = header(version=version, layer=layer, bitrate=bitrate, rate=rate, padding=padding,
                  mode=mode)
    if loud:
        return head + bytes(rng.randrange(256) for _ in range(size - 4))
    if layer == 2 or rng.random() < 0.3:
        return head + bytes(size - 4)
    channels = 1 if mode == MONO else 2
    bits = Bits()
    for subband in range(32):
        for _ in range(channels):
            bits.put(1 if subband == 0 else 0, 4)  # 2 bits a sample
    for _ in range(channels):
        bits.put(62, 6)
    for _ in range(12 * channels):
        bits.put(rng.randrange(4), 2)
    body = bits.bytes((bits.count + 7) // 8)
    return head + body + bytes(size - 4 - len(body))


def bitrates(version, layer):
    return range(1, len(BITRATES[(0 if version == MPEG1 else 1, layer)]))


def quiet_count(version, mode, layer=3):
    """Frames of quiet that count 1.5 s and a little more: counted time goes by decoded bytes, at
    44,100 instants of two channels a second."""
    instants = 384 if layer == 1 else 576 if layer == 3 and version != MPEG1 else 1152
    per_frame = instants * (1 if mode == MONO else 2) * 2 / 176400
    return int(1.8 / per_frame) + 1


def fitting_bitrates(version, layer, rate, count):
    """The bitrates at which count frames take a third of a seed at most (the lowest one at
    least)."""
    fitting = [b for b in bitrates(version, layer)
               if count * frame_size(version, layer, b, rate, 1) <= LIMIT // 3]
    return fitting or [1]


def reach_stream(rng, version, mode):
    """Loud and quiet runs of layer III frames of one rate and mode: frame sizes at random, and
    now and then large frames that reach as far back as the count allows followed by small ones
    that reach back further than the large ones' last holds."""
    rate = rng.randrange(3)
    cap = 511 if version == MPEG1 else 255
    out, size, loud = [], 0, True
    while size < LIMIT - 2000:
        count = rng.randrange(20, 60) if loud else quiet_count(version, mode)
        choices = fitting_bitrates(version, 3, rate, count)
        for _ in range(count):
            if rng.random() < 0.1:
                run = [l3_frame(rng, version, rate, mode, 14, loud, reach=cap)
                       for _ in range(rng.randrange(1, 3))]
                run += [l3_frame(rng, version, rate, mode, 1, loud, reach=rng.randrange(cap + 1))
                        for _ in range(rng.randrange(1, 6))]
            else:
                run = [l3_frame(rng, version, rate, mode, rng.choice(choices), loud,
                                padding=rng.randrange(2))]
            for frame in run:
                if size + len(frame) > LIMIT - 100:
                    return b"".join(out)
                out.append(frame)
                size += len(frame)
        loud = not loud
    return b"".join(out)


def layers_stream(rng, switch_format):
    """Runs of layers I, II and III of one version, rate and mode; with switch_format, every run
    may take another version, rate or mode too."""
    version = rng.choice([MPEG1, MPEG2, MPEG25])
    rate, mode = rng.randrange(3), rng.choice([MONO, STEREO])
    out, size, loud = [], 0, True
    while size < LIMIT - 2000:
        if switch_format and rng.random() < 0.4:
            version = rng.choice([MPEG1, MPEG2, MPEG25])
            rate, mode = rng.randrange(3), rng.choice([MONO, STEREO])
        layer = rng.choice([1, 2, 3, 3])
        if version == MPEG25 and layer != 3:
            layer = 3  # libmpg123 reads them, but no encoder makes them: keep to layer III
        count = rng.randrange(3, 30) if rng.random() < 0.7 else quiet_count(version, mode, layer)
        bitrate = rng.choice(fitting_bitrates(version, layer, rate, count))
        for _ in range(count):
            if layer == 3:
                frame = l3_frame(rng, version, rate, mode, bitrate, loud)
            else:
                frame = l12_frame(rng, version, layer, rate, mode, bitrate, loud)
            if size + len(frame) > LIMIT - 100:
                break
            out.append(frame)
            size += len(frame)
        loud = rng.random() < 0.5
    return b"".join(out)


def id3v2(payload):
    size = len(payload)
    return b"ID3\x04\x00\x00" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + payload


def freeformat_header(rng):
    version = rng.choice([MPEG1, MPEG1, MPEG2, MPEG25])
    return header(version=version, layer=rng.choice([1, 2, 3, 3, 3]), bitrate=0,
                  rate=rng.randrange(3), padding=rng.randrange(2), mode=rng.choice([MONO, STEREO]))


def freeformat_pair(rng):
    """Two alike free-format headers: apart by fewer bytes than side info takes, now and then by
    a plausible frame size."""
    first = freeformat_header(rng)
    gap = rng.randrange(0, 28) if rng.random() < 0.7 else rng.randrange(28, 700)
    return first + bytes(rng.randrange(256) for _ in range(gap)) + first


def padded_frames(rng, frames, mode):
    """Fixed-rate frames put into larger ones of 160 kbps (44.1 kHz, MPEG-1 layer III, no bit
    reservoir in them), free-format headers or pairs in the padding at random places."""
    out = []
    size = frame_size(MPEG1, 3, 10, 0)
    for frame in frames:
        body = frame[4:]
        room = size - 4 - len(body)
        if room < 0:
            continue
        ancillary = bytearray(room)
        for _ in range(rng.randrange(1, 3)):
            put = freeformat_pair(rng) if rng.random() < 0.7 else freeformat_header(rng)
            if len(put) <= room:
                at = rng.randrange(room - len(put) + 1)
                ancillary[at:at + len(put)] = put
        out.append(at_160_kbps(frame) + body + bytes(ancillary))
    return out


def freeformat_stream(rng, work, place):
    """Loud fixed-rate frames and pauses of real free-format frames, free-format headers and pairs
    in the frames' padding, in junk between them, or in ID3v2 tag bodies."""
    mode = rng.choice([MONO, STEREO])
    channel = ["-m", "m"] if mode == MONO else []
    loud = layer3_frames(lame_encode(work, "loud", 0.4, tone_at(16000, rng.randrange(200, 900)),
                                      ["-t", "--nores", "-b", "128", "--resample", "44.1"] +
                                      channel))
    free_loud = lame_encode(work, "free", 0.3, tone_at(12000), ["-t", "--freeformat", "-b",
                                                                  str(rng.choice([40, 64, 96])),
                                                                  "--resample", "44.1"] + channel)
    side = side_info_size(MPEG1, mode)
    silent = silent_freeformat(mode, rng.randrange(side + 4, side + 60))
    quiet = quiet_count(MPEG1, mode)
    out = []
    for turn in range(3):
        if place == "padding":
            out += padded_frames(rng, loud, mode)
        else:
            out += loud
        # No free-format header in the first junk: the run's own decoder learns the real size at
        # the first pause. Later junk holds pairs that a decoder begun after it may learn from.
        junk = b"".join(freeformat_pair(rng) if turn > 0 and rng.random() < 0.6 else
                        bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
                        for _ in range(rng.randrange(1, 6)))
        if place == "junk":
            out.append(junk)
        elif place == "id3":
            # The tag's body: headers, pairs, and whole frames of another free-format size.
            body = junk + silent_freeformat(mode, len(silent) + rng.randrange(1, 30)) * 3
            out.append(id3v2(body))
        out += [silent] * quiet
        if turn == 1:
            out.append(free_loud)
    data = b"".join(out)
    return data[:MAX_SEED]


# lame's formats: sample rate, the rate's index in its version, version, channels, kbps.
AUDIO_FORMATS = [(44100, 0, MPEG1, STEREO, 64), (44100, 0, MPEG1, MONO, 32),
                 (22050, 0, MPEG2, STEREO, 32), (22050, 0, MPEG2, MONO, 16),
                 (8000, 2, MPEG25, STEREO, 16), (8000, 2, MPEG25, MONO, 8)]


def audio_stream(rng, work, index):
    """lame's stream, bit reservoir and all: tone, quiet noise, loud noise, digital silence, tone,
    with crafted layer III frames of the same format after the quiet noise. Counted time goes by
    decoded bytes: the quiet parts count 1.8 s."""
    rate, rate_index, version, mode, kbps = AUDIO_FORMATS[index]
    counted = rate * (1 if mode == MONO else 2) / 88200
    channel = ["-m", "m"] if mode == MONO else []
    options = ["-b", str(kbps), "--resample", str(rate / 1000)] + channel
    if rng.random() < 0.5:
        options.append("-t")
    parts = [lame_encode(work, name, seconds / counted, sample_at, options, rate)
             for name, seconds, sample_at in (("tone", 0.3, tone_at(14000, 523, rate)),
                                              ("quiet", 1.8, noise_at(40, index)),
                                              ("noise", 0.3, noise_at(9000, index + 1)),
                                              ("silence", 1.8, lambda _: 0))]
    crafted = b"".join(l3_frame(rng, version, rate_index, mode, rng.choice([1, 2, 3]),
                                rng.random() < 0.3) for _ in range(rng.randrange(5, 40)))
    data = parts[0] + parts[1] + crafted + parts[2] + parts[3] + parts[0]
    return data[:MAX_SEED]


def main():
    folder = os.path.join(HERE, "parallel_fuzzer")
    rng = random.Random(23)
    seeds = {}
    for n, (version, mode) in enumerate([(MPEG1, MONO), (MPEG1, STEREO), (MPEG1, MONO),
                                         (MPEG1, STEREO), (MPEG2, MONO), (MPEG2, STEREO),
                                         (MPEG25, MONO), (MPEG25, STEREO), (MPEG1, MONO),
                                         (MPEG2, STEREO)]):
        seeds["reach_%d.mp3" % n] = reach_stream(rng, version, mode)
    for n in range(8):
        seeds["layers_%d.mp3" % n] = layers_stream(rng, n >= 4)
    with tempfile.TemporaryDirectory() as work:
        for n in range(9):
            place = ["padding", "junk", "id3"][n % 3]
            seeds["freeformat_%s_%d.mp3" % (place, n // 3)] = freeformat_stream(rng, work, place)
        for n in range(6):
            seeds["audio_%d.mp3" % n] = audio_stream(rng, work, n)
    for name, data in seeds.items():
        assert len(data) <= MAX_SEED, (name, len(data))
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
