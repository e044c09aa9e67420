"""A plain model of the LZH encoder, written from its description for tests:
16 KiB reach in a 32 KiB window, 14-bit hash chains, lazy evaluation, the
level table, block tally and split, heap-built Huffman trees with length
limiting, canonical codes, code-length run lengths, and the random prefix
given from outside. Slow and simple; it compresses a whole input at once."""

LEVELS = [(0, 0, 0), (4, 4, 16), (6, 8, 16), (8, 16, 32), (8, 32, 64), (8, 64, 128),
          (8, 128, 256), (8, 128, 512), (32, 258, 1024), (32, 258, 4096)]
WSIZE = 16384
WINDOW = 2 * WSIZE
HMASK = 16383
MAX_MATCH = 258
MIN_LOOKAHEAD = 262
MAX_DIST = WSIZE - MIN_LOOKAHEAD
LBITS = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DBITS = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]
BLBITS = [0] * 16 + [2, 3, 7]
BL_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]
LBASE, DBASE = [], []
_b = 0
for _e in LBITS[:-1]:
    LBASE.append(_b)
    _b += 1 << _e
LBASE.append(255)  # length 258 (stored as 255)
_b = 0
for _e in DBITS:
    DBASE.append(_b)
    _b += 1 << _e
FIXED_L = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
FIXED_D = [5] * 30


def length_code(lc):
    if lc == 255:
        return 28
    for c in range(27, -1, -1):
        if LBASE[c] <= lc:
            return c


def dist_code(d):
    for c in range(29, -1, -1):
        if DBASE[c] <= d:
            return c


def canonical(lens):
    count = [0] * 17
    for l in lens:
        if l:
            count[l] += 1
    code, nxt = 0, [0] * 17
    for bits in range(1, 17):
        code = (code + count[bits - 1]) << 1
        nxt[bits] = code
    out = []
    for l in lens:
        if l:
            out.append(int(format(nxt[l], "0%db" % l)[::-1], 2))
            nxt[l] += 1
        else:
            out.append(0)
    return out


class Bits:
    def __init__(self):
        self.v = 0
        self.n = 0

    def put(self, value, count):
        self.v |= value << self.n
        self.n += count


def build_tree(freq, elems, maxlen, fixed, extra, ebase, est):
    """Code lengths per symbol; est holds [dynamic, fixed] bit estimates.
    Returns (lengths, highest symbol)."""
    f = list(freq) + [0] * (elems + 1)
    dad = [0] * (2 * elems + 2)
    depth = [0] * (2 * elems + 2)
    heap = [0]
    top = -1
    for n in range(elems):
        if f[n]:
            heap.append(n)
            top = n
    while len(heap) - 1 < 2:
        if top < 2:
            top += 1
            node = top
        else:
            node = 0
        heap.append(node)
        f[node] = 1
        depth[node] = 0
        est[0] -= 1
        if fixed:
            est[1] -= fixed[node]

    def before(a, b):
        return f[a] < f[b] or (f[a] == f[b] and depth[a] <= depth[b])

    def down(k):
        v = heap[k]
        j = 2 * k
        size = len(heap) - 1
        while j <= size:
            if j < size and before(heap[j + 1], heap[j]):
                j += 1
            if before(v, heap[j]):
                break
            heap[k] = heap[j]
            k = j
            j *= 2
        heap[k] = v

    f.extend([0] * (2 * elems + 2 - len(f)))
    for k in range((len(heap) - 1) // 2, 0, -1):
        down(k)
    order = []  # filled from its end: kept reversed here
    node = elems
    while len(heap) - 1 >= 2:
        n = heap[1]
        heap[1] = heap[-1]
        heap.pop()
        down(1)
        m = heap[1]
        order.append(n)
        order.append(m)
        f[node] = f[n] + f[m]
        depth[node] = (max(depth[n], depth[m]) + 1) & 0xFF
        dad[n] = dad[m] = node
        heap[1] = node
        node += 1
        down(1)
    order.append(heap[1])
    walk = order[::-1]  # root first
    length = {walk[0]: 0}
    count = [0] * 16
    overflow = 0
    for n in walk[1:]:
        bits = length[dad[n]] + 1
        if bits > maxlen:
            bits = maxlen
            overflow += 1
        length[n] = bits
        if n > top:
            continue
        count[bits] += 1
        x = extra[n - ebase] if extra and n >= ebase else 0
        est[0] += f[n] * (bits + x)
        if fixed:
            est[1] += f[n] * (fixed[n] + x)
    if overflow:
        while True:
            bits = maxlen - 1
            while count[bits] == 0:
                bits -= 1
            count[bits] -= 1
            count[bits + 1] += 2
            count[maxlen] -= 1
            overflow -= 2
            if overflow <= 0:
                break
        h = len(walk)
        for bits in range(maxlen, 0, -1):
            k = count[bits]
            while k:
                h -= 1
                m = walk[h]
                if m > top:
                    continue
                if length[m] != bits:
                    est[0] += (bits - length[m]) * f[m]
                    length[m] = bits
                k -= 1
    lens = [length[n] if f[n] else 0 for n in range(elems)]
    return lens, top


def runs(lens, top):
    """Code-length symbols (symbol, extra value, extra bits) of lens[0..top]."""
    out = []
    prev = -1
    nxt = lens[0]
    count = 0
    maxc, minc = (138, 3) if nxt == 0 else (7, 4)
    seq = lens[:top + 1] + [0xFFFF]
    for n in range(top + 1):
        cur = nxt
        nxt = seq[n + 1]
        count += 1
        if count < maxc and cur == nxt:
            continue
        if count < minc:
            out += [(cur, 0, 0)] * count
        elif cur != 0:
            if cur != prev:
                out.append((cur, 0, 0))
                count -= 1
            out.append((16, count - 3, 2))
        elif count <= 10:
            out.append((17, count - 3, 3))
        else:
            out.append((18, count - 11, 7))
        count = 0
        prev = cur
        if nxt == 0:
            maxc, minc = 138, 3
        elif cur == nxt:
            maxc, minc = 6, 3
        else:
            maxc, minc = 7, 4
    return out


class Encoder:
    def __init__(self, data, level, prefix_n, prefix_r):
        self.data = data
        self.level = level
        self.good, self.lazy, self.chain = LEVELS[level]
        self.out = Bits()
        self.out.put(prefix_n, 2)
        if prefix_n:
            self.out.put(prefix_r, prefix_n)
        self.win = bytearray(WINDOW + MAX_MATCH + 8)
        self.head = [0] * 16384
        self.prev = [0] * 16384
        self.pos = self.block_start = self.lookahead = self.match_start = 0
        self.consumed = 0
        self.eof = False
        self.init_block()

    def init_block(self):
        self.lfreq = [0] * 286
        self.dfreq = [0] * 30
        self.lfreq[256] = 1
        self.syms = []
        self.matches = 0

    def fill(self):
        free = WINDOW - self.lookahead - self.pos
        if free == 0:
            self.win[:WSIZE] = self.win[WSIZE:WINDOW]
            self.match_start -= WSIZE
            self.pos -= WSIZE
            self.block_start -= WSIZE
            self.head = [h - WSIZE if h >= WSIZE else 0 for h in self.head]
            self.prev = [h - WSIZE if h >= WSIZE else 0 for h in self.prev]
            free = WSIZE
        if self.consumed >= len(self.data):
            self.eof = True
            return
        k = min(len(self.data) - self.consumed, free)
        at = self.pos + self.lookahead
        self.win[at:at + k] = self.data[self.consumed:self.consumed + k]
        self.consumed += k
        self.lookahead += k

    def insert(self, p):
        self.h = ((self.h << 5) ^ self.win[p + 2]) & HMASK
        head = self.head[self.h]
        self.prev[p & HMASK] = head
        self.head[self.h] = p
        return head

    def longest(self, p, c, best):
        limit = p - MAX_DIST if p > MAX_DIST else 0
        chain = self.chain // 4 if best >= self.good else self.chain
        w = self.win
        while True:
            if w[c + best] == w[p + best] and w[c + best - 1] == w[p + best - 1] and w[c] == w[p] \
                    and w[c + 1] == w[p + 1]:
                n = 2
                while n < MAX_MATCH and w[c + n] == w[p + n]:
                    n += 1
                if n > best:
                    self.match_start = c
                    best = n
                    if n == MAX_MATCH:
                        break
            chain -= 1
            if chain == 0:
                break
            c = self.prev[c & HMASK]
            if c <= limit:
                break
        return best

    def tally(self, dist, lc):
        if dist == 0:
            self.syms.append((lc,))
            self.lfreq[lc] += 1
        else:
            self.syms.append((lc, dist - 1))
            self.matches += 1
            self.lfreq[257 + length_code(lc)] += 1
            self.dfreq[dist_code(dist - 1)] += 1
        n = len(self.syms)
        if self.level > 2 and n % 4096 == 0:
            bits = n * 8 + sum(self.dfreq[c] * (5 + DBITS[c]) for c in range(30))
            if self.matches < n // 2 and bits // 8 < (self.pos - self.block_start) // 2:
                return True
        return n == 16383 or self.matches == 16384

    def flush_block(self, last):
        est = [0, 0]
        llens, ltop = build_tree(self.lfreq, 286, 15, FIXED_L, LBITS, 257, est)
        dlens, dtop = build_tree(self.dfreq, 30, 15, FIXED_D, DBITS, 0, est)
        cl = runs(llens, ltop) + runs(dlens, dtop)
        clfreq = [0] * 19
        for s, _, _ in cl:
            clfreq[s] += 1
        blens, _ = build_tree(clfreq, 19, 7, None, BLBITS, 0, est)
        k = 18
        while k >= 3 and blens[BL_ORDER[k]] == 0:
            k -= 1
        dyn = est[0] + 3 * (k + 1) + 14
        o = self.out
        if (dyn + 10) // 8 < (est[1] + 10) // 8:
            o.put(4 + last, 3)
            o.put(ltop + 1 - 257, 5)
            o.put(dtop, 5)
            o.put(k - 3, 4)
            for i in range(k + 1):
                o.put(blens[BL_ORDER[i]], 3)
            bcodes = canonical(blens)
            for s, v, n in cl:
                o.put(bcodes[s], blens[s])
                if n:
                    o.put(v, n)
            self.send(llens, dlens)
        else:
            o.put(2 + last, 3)
            self.send(FIXED_L, FIXED_D)
        self.init_block()

    def send(self, llens, dlens):
        lc_, dc_ = canonical(llens), canonical(dlens)
        o = self.out
        for s in self.syms:
            if len(s) == 1:
                o.put(lc_[s[0]], llens[s[0]])
            else:
                c = length_code(s[0])
                o.put(lc_[257 + c], llens[257 + c])
                if LBITS[c]:
                    o.put(s[0] - LBASE[c], LBITS[c])
                d = dist_code(s[1])
                o.put(dc_[d], dlens[d])
                if DBITS[d]:
                    o.put(s[1] - DBASE[d], DBITS[d])
        o.put(lc_[256], llens[256])

    def run(self):
        while self.lookahead < MIN_LOOKAHEAD and not self.eof:
            self.fill()
        self.h = (self.win[0] << 5) ^ self.win[1]
        mlen, avail = 2, False
        while self.lookahead > 0:
            p = self.pos
            head = self.insert(p)
            plen, pmatch = mlen, self.match_start
            mlen = 2
            if head != 0 and plen < self.lazy and p - head <= MAX_DIST:
                mlen = min(self.longest(p, head, plen), self.lookahead)
                if mlen == 3 and p - self.match_start > 4096:
                    mlen = 2
            if plen >= 3 and mlen <= plen:
                flush = self.tally(p - 1 - pmatch, plen - 3)
                self.lookahead -= plen - 1
                for q in range(p + 1, p + plen - 1):
                    self.insert(q)
                self.pos = p + plen - 2
                avail, mlen = False, 2
                if flush:
                    self.flush_block(0)
                    self.block_start = self.pos
                self.pos += 1
            elif avail:
                flush = self.tally(0, self.win[p - 1])
                self.lookahead -= 1
                if flush:
                    self.flush_block(0)
                    self.block_start = p
                self.pos += 1
            else:
                avail = True
                self.lookahead -= 1
                self.pos += 1
            while self.lookahead < MIN_LOOKAHEAD and not self.eof:
                self.fill()
        if avail:
            self.tally(0, self.win[self.pos - 1])
        self.flush_block(1)
        o = self.out
        return o.v.to_bytes((o.n + 7) // 8, "little") + b"\x00"


def lzh_stream(data, level, prefix_n, prefix_r):
    """The whole LZH stream: header and coded data."""
    head = len(data).to_bytes(4, "little") + bytes([0x12, 0x1F, 0x9D, level])
    return head + Encoder(data, level, prefix_n, prefix_r).run()
