#!/usr/bin/python3
"""The batch measurement written the short way with OpenCV, as a peer for batch_bench.

For each picture: colour read, grey, threshold, first and last dark pixel of every row,
then diameter, height and volume as kelvara-measure reports them. With --grey the
picture is read straight as grey (for a JPEG, the file's own luma: a different grey
level from the program's, timed only to show what it costs).

Prints one line per picture, "path diameter height volume", then "seconds S START END":
the time spent on the pictures, without the interpreter's start, and the wall-clock
moments (time.time()) when that work began and ended.

Needs Debian's python3-opencv (listed in bench/debian-packages.txt).
"""

import sys
import time

import cv2
import numpy as np

SLICE_PI = 3.1415926


def measure(path, threshold, grey_read):
    if grey_read:
        grey = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    else:
        grey = cv2.cvtColor(cv2.imread(path, cv2.IMREAD_COLOR), cv2.COLOR_BGR2GRAY)
    dark = grey < threshold
    rows = np.flatnonzero(dark.any(axis=1))
    if rows.size == 0:
        return 0, 0, 0
    dark = dark[rows]
    first = dark.argmax(axis=1)
    last = dark.shape[1] - 1 - dark[:, ::-1].argmax(axis=1)
    spans = (last - first).astype(np.float64)
    volume = float(np.sum(SLICE_PI * (spans / 2.0) ** 2))
    return int(spans.max()), int(rows[-1] - rows[0]), int(round(volume))


def main(arguments):
    grey_read = "--grey" in arguments
    paths = [a for a in arguments if a != "--grey"]
    start_wall = time.time()
    start = time.perf_counter()
    for path in paths:
        diameter, height, volume = measure(path, 128, grey_read)
        print(path, diameter, height, volume)
    print("seconds", time.perf_counter() - start, start_wall, time.time())


if __name__ == "__main__":
    main(sys.argv[1:])
