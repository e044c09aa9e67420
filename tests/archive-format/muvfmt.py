"""Independent reader and writer of ZORMUV archives, written from the
format description only (no code shared with the tool).

Archive: b"MUV " + version (b"2.01" or b"2.00"), then entries. An entry is a
34-byte record (type, mode u32, size u64, sizeHigh u32, mtime u64,
reserved u32, varLength u16, nameLength u16, all little-endian), the UTF-8
name with its zero byte, the variable part and, for "RG" entries with data,
blocks: tag (DA/UD more follow, ED/UE last), u32 length, payload; a u32 CRC
follows the last block. The CRC is the reflected CRC-32 with the register
starting at 0 and no final inversion.
"""
import struct
import zlib

RECORD = struct.Struct("<2sIQIQIHH")


def crc(data, value=0):
    """Archive checksum: zlib's CRC-32 without its pre/post inversion."""
    return zlib.crc32(data, value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


def decode_stream(payload):
    """Uncompressed bytes of one compressed stream of the tool's library:
    an 8-byte header (original length, method, magic 1F 9D, level), then a
    raw deflate stream preceded by 2 + n prefix bits (n = the low 2 bits)."""
    if len(payload) < 8 or payload[5:7] != b"\x1f\x9d":
        raise ValueError("bad stream header")
    orig = struct.unpack_from("<i", payload, 0)[0]
    body = payload[8:]
    v = int.from_bytes(body, "little")
    n = v & 3
    raw = (v >> (2 + n)).to_bytes(len(body), "little")
    d = zlib.decompressobj(-15)
    out = d.decompress(raw) + d.flush()
    if len(out) != orig:
        raise ValueError("stream length %d, header says %d" % (len(out), orig))
    return out


class Entry:
    def __init__(self, **kw):
        self.__dict__.update(kw)

    def __repr__(self):
        return "Entry(%r %r)" % (self.type, self.name_bytes)


def read_archive(data, want_data=True):
    """Parses a whole archive; returns (version, [Entry]). Raises ValueError
    for anything malformed."""
    if len(data) < 8 or data[:4] != b"MUV ":
        raise ValueError("not an archive")
    version = data[4:8].decode("ascii")
    if version not in ("2.00", "2.01"):
        raise ValueError("version %s" % version)
    pos = 8
    entries = []
    while pos < len(data):
        if pos + RECORD.size > len(data):
            raise ValueError("short record")
        typ, mode, size, high, mtime, res, varlen, namelen = RECORD.unpack_from(data, pos)
        pos += RECORD.size
        raw_name = data[pos:pos + namelen]
        if len(raw_name) != namelen or not raw_name.endswith(b"\0"):
            raise ValueError("bad name")
        pos += namelen
        var = data[pos:pos + varlen]
        pos += varlen
        e = Entry(type=typ.decode("ascii"), mode=mode, size=size, size_high=high,
                  mtime=mtime, reserved=res, var=var,
                  name_bytes=raw_name[:-1].decode("utf-8").encode("latin-1"),
                  blocks=[], data=None, checksum=None)
        total = size + (high << 32)
        if e.type == "RG" and not total:
            e.data = b""
        if e.type == "RG" and total:
            out = bytearray()
            pending = bytearray()
            while True:
                tag = data[pos:pos + 2].decode("ascii")
                (length,) = struct.unpack_from("<I", data, pos + 2)
                payload = data[pos + 6:pos + 6 + length]
                if tag not in ("DA", "UD", "ED", "UE") or len(payload) != length:
                    raise ValueError("bad block at %d" % pos)
                pos += 6 + length
                e.blocks.append((tag, length))
                if want_data:
                    # "2.01": one stream per block; "2.00": a stream runs on
                    # over the consecutive compressed blocks of its piece.
                    if tag in ("DA", "ED") and version == "2.00":
                        pending += payload
                        if tag == "ED":
                            out += decode_stream(bytes(pending))
                    elif tag in ("DA", "ED"):
                        out += decode_stream(payload)
                    else:
                        if pending:
                            out += decode_stream(bytes(pending))
                            pending = bytearray()
                        out += payload
                if tag in ("ED", "UE"):
                    (e.checksum,) = struct.unpack_from("<I", data, pos)
                    pos += 4
                    break
            if want_data:
                if len(out) != total:
                    raise ValueError("data length %d, record says %d" % (len(out), total))
                if e.checksum and crc(bytes(out)) != e.checksum:
                    raise ValueError("checksum of %r" % e.name_bytes)
                e.data = bytes(out)
        entries.append(e)
    return version, entries


def record(typ, mode, size, mtime, name_bytes, size_high=0, var=b""):
    name = name_bytes.decode("latin-1").encode("utf-8") + b"\0"
    return RECORD.pack(typ.encode(), mode, size, size_high, mtime, 0, len(var), len(name)) + name + var


def stored_blocks(data, block):
    """Stored blocks of the given size and the checksum."""
    out = bytearray()
    pieces = [data[i:i + block] for i in range(0, len(data), block)] or [b""]
    for i, p in enumerate(pieces):
        tag = b"UE" if i == len(pieces) - 1 else b"UD"
        out += tag + struct.pack("<I", len(p)) + p
    out += struct.pack("<I", crc(data))
    return bytes(out)


def encode_stream(data):
    """One compressed stream the tool's library reads: the header, then a
    raw deflate stream (window of 16 KiB) behind two zero prefix bits."""
    c = zlib.compressobj(9, zlib.DEFLATED, -14)
    raw = c.compress(data) + c.flush()
    body = (int.from_bytes(raw, "little") << 2).to_bytes(len(raw) + 1, "little")
    return struct.pack("<i", len(data)) + bytes([0x12, 0x1F, 0x9D, 2]) + body


def compressed_blocks(data, version):
    """"2.01": one stream per 65,536-byte piece, one block each; "2.00": one
    stream for the whole (1 GiB) piece, cut into blocks of 10,000 bytes."""
    if version == "2.01":
        payloads = [encode_stream(data[i:i + 65536]) for i in range(0, len(data), 65536)]
    else:
        s = encode_stream(data)
        payloads = [s[i:i + 10000] for i in range(0, len(s), 10000)]
    out = bytearray()
    for i, p in enumerate(payloads):
        out += (b"ED" if i == len(payloads) - 1 else b"DA") + struct.pack("<I", len(p)) + p
    out += struct.pack("<I", crc(data))
    return bytes(out)


def write_archive(version, items):
    """items: (type, mode, mtime, name_bytes, data-or-link-target); type "RG"
    is stored uncompressed: pieces of 65,536 bytes for "2.01"; "2.00" pieces
    are 1 GiB and are cut here into blocks of 100,000 bytes. Type "RGZ" is
    a file with compressed blocks."""
    out = bytearray(b"MUV " + version.encode())
    block = 65536 if version == "2.01" else 100000
    for typ, mode, mtime, name, payload in items:
        if typ == "LK":
            out += record("LK", mode, 0, mtime, name + b"|" + payload)
        elif typ == "DR":
            out += record("DR", mode, 0, mtime, name)
        else:
            out += record("RG", mode, len(payload), mtime, name)
            if payload and typ == "RGZ":
                out += compressed_blocks(payload, version)
            elif payload:
                out += stored_blocks(payload, block)
    return bytes(out)
