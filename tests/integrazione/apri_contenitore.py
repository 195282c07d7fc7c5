#!/usr/bin/python3
"""Opens Tarvo containers with an AES-GCM of its own (Debian's
python3-cryptography) and compares their plain content with files.

usage: apri_contenitore.py KEY_HEX CONTAINER EXPECTED [CONTAINER EXPECTED ...]

A container is the 16-byte header (b"TV1", a flag byte, the 12-byte nonce),
the AES-256-GCM ciphertext with the header as additional data, and the tag.
Flag bit 0 means a gzip member inside, whose 10-byte header must be the
fixed one, opened by Python's zlib as exactly one member (its CRC-32 and
length checked) with nothing after it. Prints "gzip" or "semplice" per
pair; exits 1 with a reason at the first container that does not open or
does not match.
"""

import sys
import zlib

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

GZIP_FISSO = bytes([0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0xFF])


def apri(chiave, contenitore):
    if len(contenitore) < 32 or contenitore[:3] != b"TV1":
        raise ValueError("non è un contenitore")
    intestazione = contenitore[:16]
    chiaro = AESGCM(chiave).decrypt(intestazione[4:16], contenitore[16:], intestazione)
    if intestazione[3] & 1 == 0:
        return "semplice", chiaro
    if chiaro[:10] != GZIP_FISSO:
        raise ValueError("intestazione gzip diversa: " + chiaro[:10].hex())
    membro = zlib.decompressobj(wbits=16 + zlib.MAX_WBITS)
    piano = membro.decompress(chiaro) + membro.flush()
    if not membro.eof:
        raise ValueError("membro gzip incompleto")
    if membro.unused_data:
        raise ValueError(f"{len(membro.unused_data)} byte dopo il membro gzip")
    return "gzip", piano


def main(argomenti):
    if len(argomenti) < 4 or len(argomenti) % 2 != 0:
        print(__doc__, file=sys.stderr)
        return 2
    chiave = bytes.fromhex(argomenti[1])
    for i in range(2, len(argomenti), 2):
        with open(argomenti[i], "rb") as f:
            contenitore = f.read()
        with open(argomenti[i + 1], "rb") as f:
            attesi = f.read()
        try:
            tipo, chiaro = apri(chiave, contenitore)
        except Exception as e:  # the tag, the header, the gzip member
            print(f"{argomenti[i]}: {type(e).__name__} {e}", file=sys.stderr)
            return 1
        if chiaro != attesi:
            print(f"{argomenti[i]}: {len(chiaro)} byte in chiaro, attesi {len(attesi)}", file=sys.stderr)
            return 1
        print(tipo)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
