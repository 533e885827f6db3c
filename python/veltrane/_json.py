"""JSON values as the C++ side reads them: integers in int range (integral reals included, as
the JSON library of the C++ side takes them), reals, strings, and checked metadata access."""

import json

INT_MIN, INT_MAX = -(1 << 31), (1 << 31) - 1


def parse(text):
    """The JSON value of UTF-8 bytes; ValueError (never RecursionError) when they are not
    JSON. NaN and Infinity are not JSON."""

    def no_constant(name):
        raise ValueError(f"{name} is not a JSON number")

    try:
        return json.loads(bytes(text).decode("utf-8"), parse_constant=no_constant)
    except RecursionError:
        raise ValueError("nested too deeply") from None


def as_int(value):
    """The value as an int when it is an integer in int range (an integral real too), else
    None. Booleans are not integers."""
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value if INT_MIN <= value <= INT_MAX else None
    if isinstance(value, float) and value.is_integer() and INT_MIN <= value <= INT_MAX:
        return int(value)
    return None


def excerpt(value, most=64):
    """A short text of a JSON value for messages."""
    try:
        text = json.dumps(value, separators=(",", ":"), default=str)
    except (RecursionError, ValueError):
        text = f"a nested {type(value).__name__}"
    return text if len(text) <= most else text[:most] + "..."


def as_text(value):
    """A scalar as the C++ side's JSON library renders it as a string (null as "")."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    return json.dumps(value)


def _value(md, key, where):
    if md is None:
        return None
    if not isinstance(md, dict):
        raise ValueError(f"metadata of \"{where}\" is not an object: {excerpt(md)}")
    return md.get(key)


def _bad(key, where, want, value):
    raise ValueError(f"metadata \"{key}\" of \"{where}\" must be {want}, got {excerpt(value)}")


def md_object(md, where):
    """The metadata as an object: null gives an empty one, another type a ValueError."""
    if md is None:
        return {}
    if not isinstance(md, dict):
        raise ValueError(f"metadata of \"{where}\" is not an object: {excerpt(md)}")
    return md


def md_int(md, key, where, default):
    value = _value(md, key, where)
    if value is None:
        return default
    ret = as_int(value)
    if ret is None:
        _bad(key, where, "an integer in int range", value)
    return ret


def md_real(md, key, where, default):
    value = _value(md, key, where)
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        _bad(key, where, "a number", value)
    return float(value)


def md_string(md, key, where, default=""):
    value = _value(md, key, where)
    if value is None:
        return default
    if isinstance(value, (list, dict)):
        _bad(key, where, "a string", value)
    return as_text(value)


def md_strings(md, key, where):
    value = _value(md, key, where)
    if value is None:
        return []
    if not isinstance(value, list) or not all(isinstance(one, str) for one in value):
        _bad(key, where, "an array of strings", value)
    return list(value)
