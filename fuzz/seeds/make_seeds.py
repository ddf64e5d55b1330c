#!/usr/bin/env python3
"""Makes the parallel fuzzer's own seeds in parallel_fuzzer/: 22.05 kHz stereo MP3s whose frames keep their loudness
floor near the silence level (103), where a sample off by one can turn a frame's quiet answer.
Needs lame. The results are committed; run again only to change them.
  threshold_tone.mp3  440 Hz sine, its amplitude rising from 108 to 118 over 8 s
  threshold_dc.mp3    a constant level rising from 102 to 108 over 8 s
"""
import math
import os
import struct
import subprocess
import tempfile
import wave

RATE = 22050
SECONDS = 8


def write_wav(path, sample_at):
    """Both channels alike, sample_at(i, n) for instant i of n."""
    count = RATE * SECONDS
    frames = bytearray()
    for i in range(count):
        frames += struct.pack("<hh", *(2 * [int(round(sample_at(i, count)))]))
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def rising(low, high):
    return lambda i, n: low + (high - low) * i / n


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "parallel_fuzzer")
    tone_level, dc_level = rising(108, 118), rising(102, 108)
    seeds = {
        "threshold_tone.mp3": lambda i, n: tone_level(i, n) * math.sin(2 * math.pi * 440 * i / RATE),
        "threshold_dc.mp3": dc_level,
    }
    with tempfile.TemporaryDirectory() as work:
        for name, sample_at in seeds.items():
            wav = os.path.join(work, "seed.wav")
            write_wav(wav, sample_at)
            subprocess.run(["lame", "--quiet", "-b", "32", "--resample", "22.05", wav,
                            os.path.join(folder, name)], check=True)


if __name__ == "__main__":
    main()
