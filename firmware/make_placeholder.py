#!/usr/bin/env python3
"""Writes firmware/QP_1.26.txt, the synthetic placeholder of the built-in firmware image.

It is NOT instrument firmware. It only has the shape of a type-7 ("QP") image, so that the
loader, its tests and the updater can be built and tried without the maker's firmware:
  - code and constants from 0x1100 and a 512-byte configuration table at 0xF800, inside the
    type-7 main flash (0x1100-0xF9FF); nothing in the loader area, nothing in information memory;
  - interrupt vectors 0xFFE8 -> 0x11BC, 0xFFF2 -> 0x1250, 0xFFFA -> 0x1100, reset -> 0x1274;
  - the reset handler stops the watchdog, disables interrupts and idles, so nothing else of the
    image would ever run;
  - the identification "QP 1.26" among the constants;
  - an internal form (the updater's "@%05X" + word text) of exactly 116796 characters whose
    character codes sum to 6403548, reached by tuning digits of the configuration table.
The construction is deterministic: running this script again gives the same file.

    python3 firmware/make_placeholder.py [OUTPUT]
"""
import random
import sys

TARGET_LENGTH = 116796
TARGET_SUM = 6403548
CODE_START = 0x1100
CODE_BYTES = 57880          # 0x1100-0xF317
TABLE_START = 0xF800        # 512 bytes, 0xF800-0xF9FF
TABLE_BYTES = 512
VECTORS = [0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x11BC, 0xFFFF, 0xFFFF, 0xFFFF,
           0xFFFF, 0x1250, 0xFFFF, 0xFFFF, 0xFFFF, 0x1100, 0xFFFF, 0x1274]
ISR_TIMER, ISR_PORT, ISR_UART, RESET = 0x1100, 0x11BC, 0x1250, 0x1274

rng = random.Random(0x5150_0126)

RET, RETI, NOP = 0x4130, 0x1300, 0x4303
RAM = (0x0200, 0x09FE)
PERIPHERALS = [0x0020, 0x0021, 0x0022, 0x0029, 0x002A, 0x0056, 0x0057, 0x0070, 0x0074, 0x0077,
               0x0120, 0x0160, 0x0162, 0x0172, 0x0174, 0x01A0, 0x0128, 0x012A]


def reg():
    return rng.randint(4, 15)


def ram_word():
    return rng.randrange(RAM[0], RAM[1], 2)


def instruction(calls, here, consts):
    """One instruction as a list of words, roughly in the mix a C compiler emits."""
    k = rng.random()
    s, d = reg(), reg()
    if k < 0.10:
        return [0x4030 | d, rng.choice([0, 1, 2, 4, 8, 10, 16, 32, 100, 255, 1000, rng.randrange(0, 0x10000)])]
    if k < 0.18:
        # A pointer to a string or table among the constants.
        return [0x4030 | d, rng.randrange(consts[0], consts[1], 2)]
    if k < 0.27:
        return [0x4000 | s << 8 | d]
    if k < 0.34:
        return [0x4210 | d, rng.choice([ram_word(), rng.choice(PERIPHERALS)])]
    if k < 0.41:
        return [0x4210 | d, rng.randrange(consts[0], consts[1], 2)]
    if k < 0.47:
        return [0x4082 | s << 8, ram_word()]
    if k < 0.51:
        return [0x4010 | s << 8 | d, rng.randrange(0, 0x40, 2)]
    if k < 0.55:
        return [rng.choice([0x5000, 0x8000, 0x9000, 0xF000, 0xD000, 0xC000, 0xE000]) | s << 8 | d]
    if k < 0.61:
        return [rng.choice([0x5030, 0x9030, 0x8030, 0xF030, 0xD030, 0xC030]) | d, rng.randrange(0, 0x1000)]
    if k < 0.67:
        return [rng.choice([0x5310, 0x8310, 0x9300, 0x4300, 0x5320]) | d]
    if k < 0.78:
        off = rng.randint(1, 12) if rng.random() < 0.5 else (-rng.randint(2, 24)) & 0x3FF
        return [rng.choice([0x2000, 0x2400, 0x2800, 0x2C00, 0x3400, 0x3800, 0x3C00]) | off]
    if k < 0.90 and calls:
        return [0x12B0, rng.choice(calls)]
    if k < 0.94:
        return [0x4250 | d, rng.choice(PERIPHERALS)]
    if k < 0.97:
        return [rng.choice([0x1100, 0x1000, 0x1080]) | d]
    return [0x4020 | s << 8 | d]


def routine(nbytes, calls, here, consts, isr=False):
    """A routine of exactly nbytes (even): saves registers, works, restores, returns."""
    saved = sorted(rng.sample(range(10, 16), rng.randint(1, 3))) if isr or rng.random() < 0.5 else []
    head = [0x1200 | r for r in saved]
    tail = [0x4130 | r for r in reversed(saved)] + [RETI if isr else RET]
    words = list(head)
    room = nbytes // 2 - len(tail)
    while len(words) < room:
        ins = instruction(calls, here + 2 * len(words), consts)
        if len(words) + len(ins) > room:
            ins = [NOP] * (room - len(words))
        words += ins
    return words + tail


def le(words):
    out = bytearray()
    for w in words:
        out += bytes((w & 0xFF, w >> 8))
    return out


def crc16_table():
    out = []
    for i in range(256):
        c = i << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) if c & 0x8000 else c << 1
        out.append(c & 0xFFFF)
    return out


def constants():
    strings = [b"QP 1.26", b"QT7 Pro", b"get -ver", b"get -batt", b"get -sn", b"get -contr", b"get -units",
               b"get -adc", b"get -sample", b"set -t", b"set -d", b"post", b"boot", b"yes", b"OK", b"ERROR",
               b"?", b"Unsupported", b"DataFlash FAIL", b"Erasing data...", b"Battery low",
               b"Calibration required", b"Sample interval (s)", b"Contrast", b"Units: kPa", b"Units: psi",
               b"Units: cm H2O", b"Sensor fault", b"Memory full", b"Logging", b"Stopped", b"Ready"]
    blob = bytearray()
    for s in strings:
        blob += s + b"\0"
    if len(blob) % 2:
        blob += b"\0"
    blob += le(crc16_table())
    # Conversion tables: a square-root table and a temperature compensation curve.
    blob += le([int((i * 65535 / 255) ** 0.5 * 256) & 0xFFFF for i in range(256)])
    blob += le([(2731 + i * 10 - (i * i) // 40) & 0xFFFF for i in range(192)])
    return blob


def build_code():
    consts = constants()
    code_room = CODE_BYTES - len(consts)
    # Lay out routines first, so that calls can name their targets.
    starts = [ISR_TIMER, ISR_PORT, ISR_UART, RESET]
    sizes = [ISR_PORT - ISR_TIMER, ISR_UART - ISR_PORT, RESET - ISR_UART, 16]
    at = RESET + 16
    end = CODE_START + code_room
    while at < end:
        n = min(rng.randrange(24, 240, 2), end - at)
        if end - at - n < 24:
            n = end - at
        starts.append(at)
        sizes.append(n)
        at += n
    calls = starts[4:]
    words = []
    for i, (s, n) in enumerate(zip(starts, sizes)):
        if s == RESET:
            # mov #0x0A00,SP; mov #0x5A80,&WDTCTL; dint; jmp $
            w = [0x4031, 0x0A00, 0x40B2, 0x5A80, 0x0120, 0xC232]
            w.append(0x3FFF)
            w.append(NOP)
        else:
            w = routine(n, calls, s, (end, CODE_START + CODE_BYTES), isr=s in (ISR_TIMER, ISR_PORT, ISR_UART))
        assert len(w) * 2 == n, (hex(s), n, len(w))
        words += w
    code = le(words) + consts
    assert len(code) == CODE_BYTES
    return code


def table_defaults():
    # Configuration defaults and calibration coefficients: 16-bit values.
    vals = []
    for i in range(TABLE_BYTES // 2):
        vals.append(rng.choice([0x0000, 0x0001, 0x000A, 0x0064, 0x03E8, 0x1000, rng.randrange(0, 0x4000)]))
    return le(vals)


# ---- The updater's internal form, computed independently of its reader ----

def internal_section(address, data):
    digits = "".join("%02X" % b for b in data)
    text = "@%05X" % address
    for i in range(0, len(digits), 4):
        g = digits[i:i + 4].ljust(4, "F")
        text += g[2:4] + g[0:2]
    return text


def char_sum(text):
    return sum(ord(c) for c in text)


DIGITS = "0123456789ABCDEF"


def tune(table, fixed_sum):
    """Nudges digits of the table until the whole internal form sums to the target."""
    digits = list("".join("%02X" % b for b in table))
    header = char_sum("@%05X" % TABLE_START)
    need = TARGET_SUM - fixed_sum - header - sum(ord(c) for c in digits)
    order = list(range(len(digits)))
    guard = 0
    while need != 0:
        guard += 1
        assert guard < 10_000_000, "cannot reach the target sum"
        i = rng.choice(order)
        v = DIGITS.index(digits[i])
        if need > 0 and v < 15:
            step = ord(DIGITS[v + 1]) - ord(DIGITS[v])
            if step <= need:
                digits[i] = DIGITS[v + 1]
                need -= step
        elif need < 0 and v > 0:
            step = ord(DIGITS[v]) - ord(DIGITS[v - 1])
            if step <= -need:
                digits[i] = DIGITS[v - 1]
                need += step
    s = "".join(digits)
    return bytes(int(s[i:i + 2], 16) for i in range(0, len(s), 2))


def ti_text_section(address, data):
    lines = ["@%04X" % address]
    for i in range(0, len(data), 16):
        lines.append(" ".join("%02X" % b for b in data[i:i + 16]))
    return lines


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else __file__.rsplit("/", 1)[0] + "/QP_1.26.txt"
    code = build_code()
    table = table_defaults()
    code_text = internal_section(CODE_START, code)
    table = tune(table, char_sum(code_text))
    internal = code_text + internal_section(TABLE_START, table)
    assert len(internal) == TARGET_LENGTH, len(internal)
    assert char_sum(internal) == TARGET_SUM, char_sum(internal)
    assert CODE_START + len(code) <= TABLE_START and TABLE_START + len(table) <= 0xFA00
    # The vector targets are code, not erased flash.
    for target in (ISR_TIMER, ISR_PORT, ISR_UART, RESET):
        assert code[target - CODE_START:target - CODE_START + 2] != b"\xff\xff"

    vec = bytearray()
    for w in VECTORS:
        vec += bytes((w & 0xFF, w >> 8))
    lines = ti_text_section(CODE_START, code) + ti_text_section(TABLE_START, table) + ti_text_section(0xFFE0, vec)
    lines.append("q")
    with open(out, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    print("%s: internal form %d characters, character sum %d" % (out, len(internal), char_sum(internal)))


if __name__ == "__main__":
    main()
