#!/usr/bin/env python3
"""Synthesises the flute sample that the standalone app plays in loop 1 on its first start.

A slurred melody in D major at 96 BPM in three phrases: harmonic tone with delayed vibrato, breath noise, a
chiff at each phrase start and a small stereo room. The middle phrase sounds without a break from 4.875 s to
15.25 s, because the first-run loop window plays 5 s to 15 s of the sample. Python standard library only,
fixed seed: every build makes the same file.

Usage: make_flute_sample.py OUTPUT.wav
"""

import array
import math
import os
import random
import sys
import wave

SAMPLE_RATE = 48000
FRAME_COUNT = 1_423_755  # 29.66 s; the embedded file is exactly 44 + 4 * FRAME_COUNT bytes
PEAK_DBFS = -3.0
BEAT_SECONDS = 60.0 / 96.0

# Phrases of (start beat, length in beats, MIDI note); notes within a phrase are slurred.
PHRASES = [
    [(0.5, 1.5, 81), (2.0, 0.5, 78), (2.5, 1.0, 79), (3.5, 1.0, 81), (4.5, 1.5, 86), (6.0, 0.5, 85),
     (6.5, 1.0, 83)],
    [(7.8, 1.2, 81), (9.0, 1.0, 83), (10.0, 1.0, 81), (11.0, 1.0, 78),
     (12.0, 1.5, 76), (13.5, 0.5, 78), (14.0, 1.0, 79), (15.0, 1.0, 81),
     (16.0, 1.0, 83), (17.0, 1.0, 85), (18.0, 1.5, 86), (19.5, 0.5, 85),
     (20.0, 1.0, 83), (21.0, 1.0, 81), (22.0, 1.0, 78), (23.0, 1.4, 74)],
    [(24.8, 1.2, 78), (26.0, 1.0, 79), (27.0, 1.0, 81), (28.0, 1.0, 83),
     (29.0, 1.5, 81), (30.5, 0.5, 79), (31.0, 1.0, 78), (32.0, 1.0, 76),
     (33.0, 1.0, 78), (34.0, 1.0, 81), (35.0, 2.0, 86),
     (37.0, 1.0, 85), (38.0, 1.0, 83), (39.0, 2.0, 81),
     (41.0, 1.0, 79), (42.0, 1.0, 78), (43.0, 1.0, 76), (44.0, 1.0, 73), (45.0, 1.8, 74)],
]

HARMONICS = [1.0, 0.42, 0.2, 0.09, 0.05, 0.025, 0.012]  # a soft flute: strong fundamental, few overtones
TABLE_SIZE = 4096
ATTACK_SECONDS = 0.08
RELEASE_SECONDS = 0.14
GLIDE_SECONDS = 0.03
VIBRATO_HZ = 5.2
VIBRATO_DEPTH = 0.0035  # relative frequency deviation, about 6 cents
VIBRATO_DELAY_SECONDS = 0.25
BREATH_LEVEL = 0.05
CHIFF_LEVEL = 0.35
CHIFF_SECONDS = 0.035


def midi_to_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def make_table():
    table = array.array('d', bytes(8 * (TABLE_SIZE + 1)))
    for i in range(TABLE_SIZE + 1):
        x = 2.0 * math.pi * i / TABLE_SIZE
        table[i] = sum(a * math.sin((k + 1) * x + 0.3 * k) for k, a in enumerate(HARMONICS))
    return table


def render_phrase(out, phrase, table, rng):
    """Adds one slurred phrase to the mono buffer."""
    start = int(round(phrase[0][0] * BEAT_SECONDS * SAMPLE_RATE))
    end = int(round((phrase[-1][0] + phrase[-1][1]) * BEAT_SECONDS * SAMPLE_RATE))
    release = int(RELEASE_SECONDS * SAMPLE_RATE)
    attack = int(ATTACK_SECONDS * SAMPLE_RATE)
    glide = max(1, int(GLIDE_SECONDS * SAMPLE_RATE))
    vibrato_delay = int(VIBRATO_DELAY_SECONDS * SAMPLE_RATE)
    onsets = [int(round(b * BEAT_SECONDS * SAMPLE_RATE)) for b, _, _ in phrase]
    pitches = [midi_to_hz(n) for _, _, n in phrase]

    phase = 0.0
    vibrato_phase = rng.random() * 2.0 * math.pi
    vibrato_step = 2.0 * math.pi * VIBRATO_HZ / SAMPLE_RATE
    low = high = 0.0  # breath noise band: one-pole high-pass then low-pass
    low_coeff = math.exp(-2.0 * math.pi * 5000.0 / SAMPLE_RATE)
    high_coeff = math.exp(-2.0 * math.pi * 900.0 / SAMPLE_RATE)
    previous_noise = 0.0
    note = 0
    frequency = pitches[0]
    for n in range(start, min(end + release, len(out))):
        if note + 1 < len(onsets) and n >= onsets[note + 1]:
            note += 1
        since_onset = n - onsets[note]
        target = pitches[note]
        if note > 0 and since_onset < glide:
            t = since_onset / glide
            frequency = pitches[note - 1] + (target - pitches[note - 1]) * t
        else:
            frequency = target

        # Vibrato grows in after each note starts.
        depth = VIBRATO_DEPTH * min(1.0, since_onset / vibrato_delay)
        wobble = math.sin(vibrato_phase)
        vibrato_phase += vibrato_step
        phase += frequency * (1.0 + depth * wobble) / SAMPLE_RATE * TABLE_SIZE
        if phase >= TABLE_SIZE:
            phase -= TABLE_SIZE
        index = int(phase)
        fraction = phase - index
        tone = table[index] + (table[index + 1] - table[index]) * fraction

        position = n - start
        if position < attack:
            envelope = position / attack
        elif n >= end:
            envelope = max(0.0, 1.0 - (n - end) / release)
        else:
            envelope = 1.0
        # A slight swell and fade over the phrase, and the breath's tremor with the vibrato.
        envelope *= 0.85 + 0.15 * math.sin(math.pi * min(1.0, position / (end - start)))
        envelope *= 1.0 + 0.06 * depth / VIBRATO_DEPTH * wobble
        # Higher notes are a little louder, as a player pushes more air.
        level = 0.55 + 0.25 * (phrase[note][2] - 74) / 12.0

        noise = rng.uniform(-1.0, 1.0)
        high = high_coeff * (high + noise - previous_noise)
        previous_noise = noise
        low = (1.0 - low_coeff) * high + low_coeff * low
        chiff = CHIFF_LEVEL * math.exp(-position / (CHIFF_SECONDS * SAMPLE_RATE)) if position < attack * 3 else 0.0
        out[n] += envelope * (level * tone + (BREATH_LEVEL + chiff) * low * 4.0)


def add_room(dry):
    """A small room: early reflections at different delays per side and a damped feedback echo."""
    sides = []
    for taps, comb_seconds in (([(0.0137, 0.22), (0.0291, 0.14)], 0.0371), ([(0.0173, 0.22), (0.0233, 0.14)], 0.0413)):
        wet = array.array('d', dry)
        for seconds, gain in taps:
            delay = int(seconds * SAMPLE_RATE)
            for n in range(delay, len(dry)):
                wet[n] += gain * dry[n - delay]
        delay = int(comb_seconds * SAMPLE_RATE)
        damped = 0.0
        for n in range(delay, len(wet)):
            damped = 0.6 * wet[n - delay] + 0.4 * damped
            wet[n] += 0.28 * damped
        sides.append(wet)
    return sides


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    output = sys.argv[1]
    rng = random.Random(20261214)
    table = make_table()
    mono = array.array('d', bytes(8 * FRAME_COUNT))
    for phrase in PHRASES:
        render_phrase(mono, phrase, table, rng)
    left, right = add_room(mono)

    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    scale = 10.0 ** (PEAK_DBFS / 20.0) * 32767.0 / peak
    pcm = array.array('h', bytes(2 * 2 * FRAME_COUNT))
    for n in range(FRAME_COUNT):
        pcm[2 * n] = int(round(left[n] * scale))
        pcm[2 * n + 1] = int(round(right[n] * scale))
    if max(abs(min(pcm)), max(pcm)) >= 32767.0 * 10.0 ** (-1.0 / 20.0):
        sys.exit('flute sample peaks above -1 dBFS')
    if sys.byteorder != 'little':
        pcm.byteswap()

    # Written beside the output and renamed, so that an interrupted build leaves no half file.
    partial = output + '.partial'
    with wave.open(partial, 'wb') as file:
        file.setnchannels(2)
        file.setsampwidth(2)
        file.setframerate(SAMPLE_RATE)
        file.writeframes(pcm.tobytes())
    if os.path.getsize(partial) != 44 + 4 * FRAME_COUNT:
        os.remove(partial)
        sys.exit('flute sample has the wrong size')
    os.replace(partial, output)


if __name__ == '__main__':
    main()
