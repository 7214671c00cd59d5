#!/usr/bin/python3
# Lists what a SMIL file holds, read by lxml, as the judge of the SMIL reader: the head's
# meta names and contents, the body's par, text, audio and a elements in document order
# (comments passed over), and the sum of the audio clips. Clock values are given in whole
# milliseconds (fractions cut), "?" when absent.
#
# Output lines, fields separated by "|":
#   meta|name|content
#   dur|ms of the first seq's dur
#   par|id|system-required      text|id      a|href
#   audio|src|id|clip-begin ms|clip-end ms
#   sum|ms of every clip
import re
import sys
from decimal import Decimal

from lxml import etree

CLOCK = re.compile(r"^\s*(?:npt=)?(?:(?:(\d+):)?(\d{1,2}):(\d{1,2}(?:\.\d+)?)|(\d+(?:\.\d+)?)(h|min|s|ms)?)\s*$")


def ms(value):
    if value is None:
        return "?"
    match = CLOCK.match(value)
    if not match:
        return "?"
    hours, minutes, seconds, count, unit = match.groups()
    if count is None:
        total = (int(hours or 0) * 3600 + int(minutes) * 60) * 1000 + Decimal(seconds) * 1000
    else:
        scale = {"h": 3600000, "min": 60000, "s": 1000, "ms": 1, None: 1000}[unit]
        total = Decimal(count) * scale
    return str(int(total))


def main(path):
    root = etree.parse(path).getroot()
    for meta in root.iterfind("head/meta"):
        print("meta|%s|%s" % (meta.get("name", ""), meta.get("content", "")))
    seq = root.find("body/seq")
    if seq is not None and seq.get("dur") is not None:
        print("dur|%s" % ms(seq.get("dur")))
    clips = 0
    for element in root.find("body").iter("par", "text", "audio", "a"):
        if element.tag == "par":
            print("par|%s|%s" % (element.get("id", ""), element.get("system-required", "")))
        elif element.tag == "text":
            print("text|%s" % element.get("id", ""))
        elif element.tag == "a":
            print("a|%s" % element.get("href", ""))
        else:
            begin, end = ms(element.get("clip-begin")), ms(element.get("clip-end"))
            print("audio|%s|%s|%s|%s" % (element.get("src", ""), element.get("id", ""), begin, end))
            clips += int(end) - int(begin)
    print("sum|%d" % clips)


if __name__ == "__main__":
    main(sys.argv[1])
