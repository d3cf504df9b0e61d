#!/usr/bin/env python3
"""Makes a firmware image for the RK-7700 updater: the 8-character version header, then the
14336-byte body that carries its own version record (resources/firmware-format.md).

The output depends on nothing but the arguments, so the shipped image can be made again byte for
byte:

    scripts/make-firmware.py resources/rk7700_v101.bin
    scripts/make-firmware.py --check resources/rk7700_v101.bin
    scripts/make-firmware.py --header 1024000A --text 1.02 /tmp/rk7700_v102.bin
"""

import argparse
import struct
import sys
import zlib

BLOCK_SIZE = 128
BLOCK_COUNT = 112
BODY_SIZE = BLOCK_SIZE * BLOCK_COUNT

MAGIC = b"RKFW"
TEXT_OFFSET = 8
TEXT_SIZE = 16
CHECKSUM_OFFSET = 24
FILLER_SEED_MIX = 0x524B3737  # "RK77"

STAGE_SUFFIXES = {0: "d", 1: "a", 2: "b", 3: "rc"}


class ImageError(Exception):
    pass


def parse_header(header):
    """The header's numbers: one digit major, two minor, one stage, three build, one letter."""
    if len(header) != 8 or not header[:7].isdigit() or not header[:7].isascii():
        raise ImageError(f"header {header!r}: want 7 decimal digits and a letter, e.g. 1014000A")
    try:
        letter = header[7].encode("latin-1")[0]
    except UnicodeEncodeError:
        raise ImageError(f"header {header!r}: the letter must be one byte") from None
    return int(header[0]), int(header[1:3]), int(header[3]), int(header[4:7]), letter


def release_text(major, minor, stage, build):
    """The version text the updater makes from an image header."""
    if stage == 4:
        return f"{major}.{minor:02d}"
    return f"{major}.{minor:02d}{STAGE_SUFFIXES.get(stage, 'd')}{build}"


def filler(seed):
    """xorshift32 words, little-endian, over the whole body."""
    state = seed or 1
    words = []
    for _ in range(BODY_SIZE // 4):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        words.append(state)
    return bytearray(struct.pack(f"<{len(words)}I", *words))


def make_body(packed, text):
    try:
        encoded = text.encode("latin-1")
    except UnicodeEncodeError:
        raise ImageError(f"reported text {text!r}: one byte per character") from None
    if len(encoded) > TEXT_SIZE - 1 or b"\0" in encoded:
        raise ImageError(f"reported text {text!r}: at most {TEXT_SIZE - 1} characters")
    body = filler(packed ^ FILLER_SEED_MIX)
    body[0:4] = MAGIC
    body[4:8] = struct.pack("<I", packed)
    body[TEXT_OFFSET:TEXT_OFFSET + TEXT_SIZE] = encoded.ljust(TEXT_SIZE, b"\0")
    body[CHECKSUM_OFFSET:CHECKSUM_OFFSET + 4] = bytes(4)
    body[CHECKSUM_OFFSET:CHECKSUM_OFFSET + 4] = struct.pack("<I", zlib.crc32(body))
    return bytes(body)


def make_image(header, text=None):
    major, minor, stage, build, letter = parse_header(header)
    if major > 255 or minor > 255:
        raise ImageError(f"header {header!r}: major and minor must fit a byte")
    packed = major << 24 | minor << 16 | stage << 8 | letter
    if text is None:
        text = release_text(major, minor, stage, build)
    return header.encode("latin-1") + make_body(packed, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the image file to write (or to check)")
    parser.add_argument("--header", default="1014000A", help="version header (default 1014000A)")
    parser.add_argument("--text", help="the version text the device reports "
                        "(default: the header's release form, e.g. 1.01)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail unless OUTPUT already holds exactly this image")
    args = parser.parse_args()
    try:
        image = make_image(args.header, args.text)
    except ImageError as error:
        print(f"make-firmware: {error}", file=sys.stderr)
        return 2
    if args.check:
        try:
            with open(args.output, "rb") as existing:
                same = existing.read() == image
        except OSError as error:
            print(f"make-firmware: {error}", file=sys.stderr)
            return 1
        if not same:
            print(f"make-firmware: {args.output} differs from the image made for "
                  f"{args.header}", file=sys.stderr)
            return 1
        return 0
    try:
        with open(args.output, "wb") as out:
            out.write(image)
    except OSError as error:
        print(f"make-firmware: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
