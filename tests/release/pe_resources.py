#!/usr/bin/env python3
"""usage: pe_resources.py IMAGE RES

Copies the resources of a PE image into a .res file, the format that windres reads whatever the
machine: binutils reads no ARM64 image, but its windres decompiles the same resources from this.
Resources named by ID only, as windres and llvm-windres write them."""
import struct
import sys


def main(image_path, res_path):
    image = open(image_path, "rb").read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"pe_resources.py: {image_path} is no PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    base_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)  # IMAGE_DIRECTORY_ENTRY_RESOURCE
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        sys.exit(f"pe_resources.py: RVA {rva:#x} is in no section")

    base = offset(base_rva)

    # Each entry of one directory level: its ID and where it leads, a subdirectory or the data.
    def entries(at):
        named, ids = struct.unpack_from("<HH", image, base + at + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + at + 16 + 8 * i)
            if name & 0x80000000:
                sys.exit("pe_resources.py: a resource named by a string")
            yield name, target

    out = bytearray(struct.pack("<IIHHHHIHHII", 0, 32, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 0, 0, 0))
    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, base + leaf)
                data = image[offset(data_rva):offset(data_rva) + size]
                # A header of IDs, then the data padded to four bytes. The image keeps no memory
                # flags, so none are written, as windres reads none from an image.
                out += struct.pack("<IIHHHHIHHII", size, 32, 0xFFFF, kind, 0xFFFF, name, 0, 0, language, 0, 0)
                out += data + b"\0" * (-size % 4)
    open(res_path, "wb").write(out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
