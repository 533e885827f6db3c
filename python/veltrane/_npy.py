"""The .npy header: magic, version, and a Python dict literal of 'descr', 'fortran_order' and
'shape'. Parsed by a small grammar of its own (no eval), which accepts what numpy writes and
refuses anything else with a ValueError saying what is wrong."""

MAGIC = b"\x93NUMPY"
#: Bytes needed before header_size() can tell the header's length.
PREFIX_SIZE = 12
MAX_DIMS = 64
_MAX_EXTENT = (1 << 64) - 1

#: Element-type code to numpy type string, little endian.
DESCR = {
    "c": "|S1", "B": "|b1", "i1": "|i1", "i2": "<i2", "i4": "<i4", "i8": "<i8",
    "u1": "|u1", "u2": "<u2", "u4": "<u4", "u8": "<u8", "f4": "<f4", "f8": "<f8",
    "c8": "<c8", "c16": "<c16",
}
#: Bytes per element of each code.
ITEMSIZE = {code: int(descr[2:]) for code, descr in DESCR.items()}


def code_of(descr):
    """The element-type code of a numpy type string ('<' also taken for one-byte types), or
    None."""
    for code, one in DESCR.items():
        if descr == one:
            return code
        if one[0] == "|" and len(descr) == 3 and descr[0] == "<" and descr[1:] == one[1:] \
                and descr[1] != "S":
            return code
    return None


def header_size(prefix):
    """The header's length in bytes from its first bytes (10 for version 1, 12 later)."""
    if len(prefix) < len(MAGIC) + 4 or prefix[:len(MAGIC)] != MAGIC:
        raise ValueError("not an npy array (bad magic)")
    major = prefix[6]
    if major == 1:
        return len(MAGIC) + 4 + int.from_bytes(prefix[8:10], "little")
    if major in (2, 3):
        if len(prefix) < PREFIX_SIZE:
            raise ValueError("npy header is truncated")
        return PREFIX_SIZE + int.from_bytes(prefix[8:12], "little")
    raise ValueError(f"npy version {major}.{prefix[7]} is not supported")


class _Parser:
    """A cursor over the header dict text."""

    def __init__(self, text):
        self.text = text
        self.pos = 0

    def skip_space(self):
        while self.pos < len(self.text) and self.text[self.pos] in b" \t\n\r":
            self.pos += 1

    def accept(self, char):
        self.skip_space()
        if self.pos < len(self.text) and self.text[self.pos] == ord(char):
            self.pos += 1
            return True
        return False

    def expect(self, char, where):
        if not self.accept(char):
            raise ValueError(f"npy header: expected '{char}' {where}")

    def at_end(self):
        self.skip_space()
        return self.pos == len(self.text)

    def quoted(self):
        self.skip_space()
        if self.pos == len(self.text) or self.text[self.pos] not in b"'\"":
            raise ValueError("npy header: expected a quoted string")
        quote = self.text[self.pos]
        end = self.text.find(bytes([quote]), self.pos + 1)
        if end < 0:
            raise ValueError("npy header: unterminated string")
        ret = self.text[self.pos + 1:end].decode("latin-1")
        self.pos = end + 1
        return ret

    def boolean(self):
        self.skip_space()
        for word, value in ((b"True", True), (b"False", False)):
            if self.text.startswith(word, self.pos):
                self.pos += len(word)
                return value
        raise ValueError("npy header: 'fortran_order' is not True or False")

    def integer(self):
        self.skip_space()
        start = self.pos
        while self.pos < len(self.text) and 0x30 <= self.text[self.pos] <= 0x39:
            self.pos += 1
        if self.pos == start:
            raise ValueError("npy header: shape extent is not a non-negative integer")
        digits = self.text[start:self.pos].lstrip(b"0") or b"0"
        if len(digits) > 20 or int(digits) > _MAX_EXTENT:
            raise ValueError("npy header: shape extent out of range")
        return int(digits)

    def shape(self):
        self.expect("(", "to open 'shape'")
        ret = []
        while not self.accept(")"):
            if len(ret) == MAX_DIMS:
                raise ValueError(f"npy header: more than {MAX_DIMS} dimensions")
            ret.append(self.integer())
            if not self.accept(","):
                self.expect(")", "to close 'shape'")
                break
        return tuple(ret)


def parse_header(data):
    """(descr, fortran_order, shape) of a whole header of header_size(data) bytes."""
    total = header_size(data)
    if total != len(data):
        raise ValueError(f"npy header length {total} != {len(data)}")
    prefix = len(MAGIC) + 4 if data[6] == 1 else PREFIX_SIZE
    parser = _Parser(bytes(data[prefix:]))
    found = {}
    parser.expect("{", "to open the header dict")
    while not parser.accept("}"):
        key = parser.quoted()
        parser.expect(":", "after a key")
        if key == "descr" and key not in found:
            found[key] = parser.quoted()
        elif key == "fortran_order" and key not in found:
            found[key] = parser.boolean()
        elif key == "shape" and key not in found:
            found[key] = parser.shape()
        else:
            raise ValueError(f"npy header: unexpected key '{key}'")
        if not parser.accept(","):
            parser.expect("}", "to close the header dict")
            break
    if not parser.at_end():
        raise ValueError("npy header: text after the dict")
    if len(found) != 3:
        raise ValueError("npy header lacks 'descr', 'fortran_order' or 'shape'")
    return found["descr"], found["fortran_order"], found["shape"]
