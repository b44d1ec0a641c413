#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the NIT sections of tunersim's own samples, byte for byte reproducible.

    make_nit.py [--check] [DIR]

Without --check, (re)writes the .bin files into DIR (default: this script's
directory). With --check, compares what it would write with the files there
and exits 1 on any difference.

Each section is a NIT of the actual network (table_id 0x40): a network name
descriptor (0x40) in the network loop, and per transport stream a service
list descriptor (0x41) followed by a logical channel number descriptor (0x83,
entries of service_id, visible flag + reserved bits + 10-bit LCN), closed by
a CRC-32/MPEG-2.
"""
import os
import sys


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def descriptor(tag, payload):
    assert len(payload) <= 255
    return bytes([tag, len(payload)]) + payload


def network_name(name):
    return descriptor(0x40, name.encode("ascii"))


def service_list(services):
    """services: (service_id, lcn) pairs; all are digital TV services (type 1)."""
    return descriptor(0x41, b"".join(sid.to_bytes(2, "big") + b"\x01" for sid, _ in services))


def lcn_descriptor(services):
    # Visible flag and the five reserved bits set, as broadcast.
    return descriptor(0x83, b"".join(sid.to_bytes(2, "big") + (0xFC00 | lcn).to_bytes(2, "big")
                                     for sid, lcn in services))


def nit(network_id, version, name, streams):
    """streams: (transport_stream_id, original_network_id, services) triples."""
    network_loop = network_name(name)
    ts_loop = b""
    for tsid, onid, services in streams:
        descs = service_list(services) + lcn_descriptor(services)
        ts_loop += tsid.to_bytes(2, "big") + onid.to_bytes(2, "big") + (0xF000 | len(descs)).to_bytes(2, "big") + descs
    body = (network_id.to_bytes(2, "big")
            + bytes([0xC1 | (version << 1), 0x00, 0x00])
            + (0xF000 | len(network_loop)).to_bytes(2, "big") + network_loop
            + (0xF000 | len(ts_loop)).to_bytes(2, "big") + ts_loop)
    section_length = len(body) + 4
    head = bytes([0x40, 0xF0 | (section_length >> 8), section_length & 0xFF])
    section = head + body
    return section + crc32_mpeg2(section).to_bytes(4, "big")


SAMPLES = {
    # One multiplex, three services with LCNs 1 to 3.
    "nit-single.bin": nit(0x3A01, 1, "Tunersim Network", [
        (0x0101, 0x3A01, [(0x0101, 1), (0x0102, 2), (0x0103, 3)]),
    ]),
    # Three multiplexes, eight services; the last LCN uses the two high bits.
    "nit-multi.bin": nit(0x3A02, 4, "Tunersim Regional", [
        (0x0201, 0x3A02, [(0x0201, 1), (0x0202, 2), (0x0203, 3)]),
        (0x0202, 0x3A02, [(0x0211, 4), (0x0212, 5)]),
        (0x0203, 0x3A02, [(0x0221, 20), (0x0222, 21), (0x0223, 801)]),
    ]),
}


def main(argv):
    check = "--check" in argv
    dirs = [a for a in argv if a != "--check"]
    out_dir = dirs[0] if dirs else os.path.dirname(os.path.abspath(__file__))
    differing = []
    for name, data in SAMPLES.items():
        path = os.path.join(out_dir, name)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        differing.append(name)
            except OSError:
                differing.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    for name in differing:
        print(f"make_nit.py: {name} differs from what the script writes", file=sys.stderr)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
