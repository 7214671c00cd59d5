#!/usr/bin/python3
"""Magnitude responses of reference filter designs (scipy.signal), one case per input line.

Input lines (file named by the first argument):
  iir <butter|cheby1> <order> <lowpass|highpass> <cutoff Hz> <rate Hz> <ripple dB> @ <f1> <f2> ...
  fir <lowpass|highpass|bandpass|bandstop> <taps> <edge1 Hz> <edge2 Hz> <rate Hz> <atten dB> @ <f1> ...
Output: for each case one line of |H(f)| at the listed frequencies.
"""
import sys

import numpy as np
from scipy import signal


def response(words, freqs):
    if words[0] == "iir":
        design, order, btype, cutoff, rate, ripple = words[1:7]
        order, cutoff, rate, ripple = int(order), float(cutoff), float(rate), float(ripple)
        if design == "butter":
            sos = signal.butter(order, cutoff, btype=btype, fs=rate, output="sos")
        else:
            sos = signal.cheby1(order, ripple, cutoff, btype=btype, fs=rate, output="sos")
        _, h = signal.sosfreqz(sos, worN=freqs, fs=rate)
    else:
        kind, taps, edge1, edge2, rate, atten = words[1:7]
        taps, edge1, edge2, rate, atten = int(taps), float(edge1), float(edge2), float(rate), float(atten)
        cutoff = [edge1, edge2] if kind in ("bandpass", "bandstop") else edge1
        beta = signal.kaiser_beta(atten) if atten > 21 else 0.0
        taps_h = signal.firwin(taps, cutoff, window=("kaiser", beta), pass_zero=kind, fs=rate)
        _, h = signal.freqz(taps_h, worN=freqs, fs=rate)
    return np.abs(h)


def main():
    with open(sys.argv[1]) as cases:
        for line in cases:
            if not line.strip():
                continue
            head, tail = line.split("@")
            freqs = np.array([float(f) for f in tail.split()])
            print(" ".join("%.9g" % g for g in response(head.split(), freqs)))


main()
