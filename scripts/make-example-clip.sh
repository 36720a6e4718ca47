#!/usr/bin/env bash
# Makes examples/speech.flac: a few seconds of synthetic speech, 48 kHz, 16-bit stereo.
# Needs espeak-ng and sox (Debian packages of the same names).
set -euo pipefail
cd "$(dirname "$0")/.."
voice=$(mktemp --suffix=.wav)
trap 'rm -f "$voice"' EXIT
espeak-ng -v en-gb -s 150 -w "$voice" \
  "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore."
sox "$voice" -b 16 -c 2 examples/speech.flac norm -3 rate -v 48000
soxi examples/speech.flac
