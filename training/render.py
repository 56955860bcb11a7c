"""Training scenes: a board of one of many kinds, warped by a random homography around the
image centre, over a photograph with procedural clutter, with lighting, blur, noise and
JPEG compression. Each scene comes with its board outline (TL, TR, BR, BL)."""
import math

import cv2
import numpy as np

SIZES = [(640, 480), (800, 600), (1024, 768), (1280, 720), (1280, 960), (1600, 900),
         (1600, 1200), (1920, 1080)]

LED_COLOURS = [(0, 0, 255), (0, 60, 255), (0, 170, 255), (0, 220, 255), (0, 255, 0),
               (255, 255, 255), (255, 200, 0), (80, 255, 255), (0, 255, 180)]

FONTS = [cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX,
         cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_PLAIN]

# Seven segments as (x0, y0, x1, y1) in a 1 x 2 digit cell, segments a..g.
_SEGMENTS = [(0.1, 0.0, 0.9, 0.12), (0.88, 0.06, 1.0, 0.96), (0.88, 1.04, 1.0, 1.94),
             (0.1, 1.88, 0.9, 2.0), (0.0, 1.04, 0.12, 1.94), (0.0, 0.06, 0.12, 0.96),
             (0.1, 0.94, 0.9, 1.06)]
_DIGITS = ["abcdef", "bc", "abged", "abgcd", "fgbc", "afgcd", "afgedc", "abc", "abcdefg",
           "abcdfg"]


def _rand_colour(rng, lo=0, hi=255):
    return tuple(int(v) for v in rng.integers(lo, hi + 1, 3))


def _text(rng, n):
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 "
    return "".join(letters[i] for i in rng.integers(0, len(letters), n)).strip() or "HOME"


def _put_text_fit(img, text, x, y, w, h, colour, rng, thickness=None):
    font = FONTS[rng.integers(len(FONTS))]
    (tw, th), _ = cv2.getTextSize(text, font, 1.0, 1)
    scale = max(min(w / max(tw, 1), h / max(th, 1)), 0.1)
    t = thickness or max(1, int(scale * rng.uniform(1.0, 2.5)))
    cv2.putText(img, text, (int(x), int(y + h)), font, scale, colour, t, cv2.LINE_AA)


def _seven_segment(img, x, y, h, digit, colour, dim, slant):
    w = h / 2.0
    on = _DIGITS[digit]
    for name, (x0, y0, x1, y1) in zip("abcdefg", _SEGMENTS):
        c = colour if name in on else dim
        if c is None:
            continue
        pts = np.array([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], np.float32)
        pts[:, 0] = x + pts[:, 0] * w - slant * (pts[:, 1] - 1.0) * w
        pts[:, 1] = y + pts[:, 1] * w
        cv2.fillConvexPoly(img, np.round(pts * 4).astype(np.int32), c, cv2.LINE_AA, 2)


def _digits(img, x, y, h, n, colour, dim, rng, colon=False):
    slant = rng.uniform(0, 0.15)
    gap = h * rng.uniform(0.6, 0.75)
    for i in range(n):
        _seven_segment(img, x + i * gap, y, h, int(rng.integers(10)), colour, dim, slant)
        if colon and i == n // 2 - 1:
            cx = int(x + (i + 1) * gap - h * 0.08)
            r = max(1, int(h * 0.05))
            cv2.circle(img, (cx, int(y + h * 0.3)), r, colour, -1, cv2.LINE_AA)
            cv2.circle(img, (cx, int(y + h * 0.7)), r, colour, -1, cv2.LINE_AA)
    return n * gap


def _photo_crop(pool, rng, w, h):
    src = pool.pick(rng)
    sh, sw = src.shape[:2]
    cw = int(min(sw, max(16, sw * rng.uniform(0.3, 1.0))))
    ch = int(min(sh, max(16, cw * h / w)))
    x0 = int(rng.integers(0, sw - cw + 1))
    y0 = int(rng.integers(0, sh - ch + 1))
    return cv2.resize(src[y0:y0 + ch, x0:x0 + cw], (w, h), interpolation=cv2.INTER_AREA)


def _scoreboard(rng, pool):
    h = int(rng.integers(260, 520))
    w = int(h * rng.uniform(1.3, 3.5))
    face = _rand_colour(rng, 0, 50) if rng.random() < 0.8 else _rand_colour(rng, 150, 255)
    img = np.full((h, w, 3), face, np.uint8)
    img = _bezel(img, rng)
    b = int(min(h, w) * rng.uniform(0.02, 0.09))
    led = LED_COLOURS[rng.integers(len(LED_COLOURS))]
    dim = tuple(int(c * 0.12 + f * 0.88) for c, f in zip(led, face)) if rng.random() < 0.4 else None
    # Home score, clock, away score; team names above.
    inner_w, inner_h = w - 2 * b, h - 2 * b
    dh = inner_h * rng.uniform(0.3, 0.45)
    y = b + inner_h * rng.uniform(0.4, 0.5)
    _digits(img, b + inner_w * 0.05, y, dh, int(rng.integers(1, 3)), led, dim, rng)
    _digits(img, b + inner_w * 0.68, y, dh, int(rng.integers(1, 3)), led, dim, rng)
    led2 = LED_COLOURS[rng.integers(len(LED_COLOURS))]
    _digits(img, b + inner_w * 0.36, b + inner_h * 0.08, dh * 0.8, 4, led2, dim, rng, colon=True)
    tc = LED_COLOURS[rng.integers(len(LED_COLOURS))]
    _put_text_fit(img, _text(rng, 5), b + inner_w * 0.03, b + inner_h * 0.05, inner_w * 0.28,
                  inner_h * 0.18, tc, rng)
    _put_text_fit(img, _text(rng, 5), b + inner_w * 0.69, b + inner_h * 0.05, inner_w * 0.28,
                  inner_h * 0.18, tc, rng)
    if rng.random() < 0.5:  # panel outlines inside the face
        c = _rand_colour(rng, 60, 255)
        for _ in range(int(rng.integers(1, 4))):
            x0, y0 = rng.uniform(b, w * 0.7), rng.uniform(b, h * 0.7)
            cv2.rectangle(img, (int(x0), int(y0)),
                          (int(min(w - b - 2, x0 + rng.uniform(30, w * 0.4))),
                           int(min(h - b - 2, y0 + rng.uniform(20, h * 0.4)))), c,
                          int(rng.integers(1, 4)))
    return img


def _bezel(img, rng):
    h, w = img.shape[:2]
    if rng.random() < 0.2:
        return img
    b = max(2, int(min(h, w) * rng.uniform(0.01, 0.09)))
    colour = _rand_colour(rng, 0, 255) if rng.random() < 0.4 else (int(rng.integers(0, 200)),) * 3
    cv2.rectangle(img, (0, 0), (w - 1, h - 1), colour, b * 2 - 1)
    if rng.random() < 0.4:  # a second, thinner frame line
        c2 = _rand_colour(rng)
        t = max(1, b // 4)
        cv2.rectangle(img, (b, b), (w - 1 - b, h - 1 - b), c2, t)
    return img


def _sign(rng, pool):
    h = int(rng.integers(200, 500))
    w = int(h * rng.uniform(0.6, 3.5))
    img = np.full((h, w, 3), _rand_colour(rng), np.uint8)
    if rng.random() < 0.4:  # two-tone face
        y = int(h * rng.uniform(0.2, 0.8))
        img[y:] = _rand_colour(rng)
    for _ in range(int(rng.integers(1, 4))):
        tw, th = w * rng.uniform(0.3, 0.9), h * rng.uniform(0.1, 0.3)
        _put_text_fit(img, _text(rng, int(rng.integers(3, 10))), rng.uniform(0, w - tw),
                      rng.uniform(0, h - th), tw, th, _rand_colour(rng), rng)
    return _bezel(img, rng)


def _screen(rng, pool):
    h = int(rng.integers(200, 480))
    w = int(h * rng.choice([4 / 3, 16 / 9, 16 / 10, 21 / 9]))
    img = _photo_crop(pool, rng, w, h)
    b = max(2, int(min(h, w) * rng.uniform(0.015, 0.07)))
    c = (int(rng.integers(0, 60)),) * 3 if rng.random() < 0.8 else _rand_colour(rng)
    cv2.rectangle(img, (0, 0), (w - 1, h - 1), c, 2 * b - 1)
    return img


def _poster(rng, pool):
    h = int(rng.integers(250, 520))
    w = int(h * rng.uniform(0.55, 1.6))
    img = _photo_crop(pool, rng, w, h)
    if rng.random() < 0.5:
        m = int(min(h, w) * rng.uniform(0.03, 0.12))
        framed = np.full((h, w, 3), _rand_colour(rng, 180, 255), np.uint8)
        framed[m:h - m, m:w - m] = cv2.resize(img, (w - 2 * m, h - 2 * m))
        img = framed
    if rng.random() < 0.5:
        _put_text_fit(img, _text(rng, 8), w * 0.1, h * 0.05, w * 0.8, h * 0.12,
                      _rand_colour(rng), rng)
    return img


def _page(rng, pool):
    h = int(rng.integers(300, 560))
    ratio = 1 / math.sqrt(2) if rng.random() < 0.7 else rng.uniform(0.6, 1.0)
    w = int(h * ratio)
    if rng.random() < 0.3:
        w, h = h, w
    paper = int(rng.integers(200, 256))
    tint = rng.integers(-12, 6, 3)
    img = np.clip(np.full((h, w, 3), paper, np.int32) + tint, 0, 255).astype(np.uint8)
    m = int(w * rng.uniform(0.06, 0.14))
    y = m
    ink = (int(rng.integers(0, 90)),) * 3
    kind = rng.random()
    while y < h - m:
        r = rng.random()
        if r < 0.08 and y < h - 3 * m:  # a figure or table
            fh = int(rng.uniform(0.1, 0.3) * h)
            fw = int(rng.uniform(0.4, 1.0) * (w - 2 * m))
            y1 = min(h - m, y + fh)
            if rng.random() < 0.5:
                img[y:y1, m:m + fw] = _photo_crop(pool, rng, fw, y1 - y)
            else:
                cv2.rectangle(img, (m, y), (m + fw, y1), ink, 1)
                for k in range(1, int(rng.integers(2, 6))):
                    yy = y + k * (y1 - y) // 5
                    cv2.line(img, (m, yy), (m + fw, yy), ink, 1)
            y = y1 + m // 2
            continue
        lh = max(3, int(h * (0.012 if kind < 0.6 else 0.02)))
        lw = int((w - 2 * m) * (rng.uniform(0.3, 1.0) if r < 0.2 else rng.uniform(0.85, 1.0)))
        if rng.random() < 0.5:
            # Words as dashes: cheap and close enough at the scale the network looks at.
            x = m
            while x < m + lw:
                ww = int(rng.integers(lh, 6 * lh))
                cv2.rectangle(img, (x, y), (min(x + ww, m + lw), y + lh - 1),
                              tuple(int(c * 0.6 + paper * 0.4) for c in ink), -1)
                x += ww + int(rng.integers(lh // 2 + 1, lh + 2))
        else:
            _put_text_fit(img, _text(rng, int(lw / lh / 0.7)), m, y - lh * 0.2, lw, lh, ink, rng,
                          thickness=1)
        y += int(lh * rng.uniform(1.6, 2.6))
    return img


def _bright_rect(rng, pool):
    h = int(rng.integers(200, 500))
    w = int(h * rng.uniform(0.5, 2.5))
    c = np.array(_rand_colour(rng, 150, 255), np.float32)
    g = np.linspace(rng.uniform(0.8, 1.0), rng.uniform(0.8, 1.0), w, dtype=np.float32)
    img = (c[None, None, :] * g[None, :, None]) * np.ones((h, 1, 1), np.float32)
    return np.clip(img, 0, 255).astype(np.uint8)


BOARD_KINDS = [(_scoreboard, 0.36), (_page, 0.2), (_sign, 0.12), (_screen, 0.1),
               (_poster, 0.1), (_bright_rect, 0.12)]


def make_board(rng, pool):
    fns, weights = zip(*BOARD_KINDS)
    fn = fns[rng.choice(len(fns), p=np.array(weights) / sum(weights))]
    return fn(rng, pool), fn.__name__.strip("_")


def _side_distance(p, a, b):
    ab, ap = b - a, p - a
    return abs(ab[0] * ap[1] - ab[1] * ap[0]) / max(np.hypot(*ab), 1e-9)


def place_quad(rng, w_img, h_img, aspect):
    """Corners TL, TR, BR, BL of the board in the image: around the centre, so that the
    centre lies inside with every side well clear of the central 100 x 100 square."""
    centre = np.array([w_img / 2.0, h_img / 2.0])
    for _ in range(200):
        frac = rng.uniform(0.3, 0.92)
        bw = w_img * frac
        bh = bw / aspect
        if bh > h_img * 0.92:
            bh = h_img * rng.uniform(0.35, 0.92)
            bw = bh * aspect
        if bw > w_img * 0.95 or min(bw, bh) < 150:
            continue
        c = centre + rng.uniform(-0.22, 0.22, 2) * [bw, bh]
        rect = np.array([[-bw / 2, -bh / 2], [bw / 2, -bh / 2], [bw / 2, bh / 2],
                         [-bw / 2, bh / 2]])
        # Perspective: independent corner jitter plus a keystone on one axis.
        rect += rng.normal(0, 0.04, (4, 2)) * [bw, bh]
        k = rng.normal(0, 0.08)
        if rng.random() < 0.5:
            rect[[0, 1], 0] *= 1 - k
            rect[[2, 3], 0] *= 1 + k
        else:
            rect[[0, 3], 1] *= 1 - k
            rect[[1, 2], 1] *= 1 + k
        a = math.radians(np.clip(rng.normal(0, 9), -30, 30))
        rot = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
        quad = rect @ rot.T + c
        if quad[:, 0].min() < 3 or quad[:, 1].min() < 3 or quad[:, 0].max() > w_img - 4 or \
                quad[:, 1].max() > h_img - 4:
            continue
        if not cv2.isContourConvex(quad.astype(np.float32)):
            continue
        if cv2.pointPolygonTest(quad.astype(np.float32), tuple(centre), False) <= 0:
            continue
        if min(_side_distance(centre, quad[i], quad[(i + 1) % 4]) for i in range(4)) < 80:
            continue
        return quad
    return None


def _clutter(img, rng, pool):
    h, w = img.shape[:2]
    n = int(rng.integers(0, 14))
    for _ in range(n):
        r = rng.random()
        c = _rand_colour(rng)
        if r < 0.25:  # straight lines and edges of furniture
            p = rng.uniform(0, 1, 2) * [w, h]
            a = rng.uniform(0, math.pi) if rng.random() < 0.5 else rng.choice([0, math.pi / 2]) \
                + rng.normal(0, 0.05)
            L = rng.uniform(0.2, 1.5) * max(w, h)
            d = np.array([math.cos(a), math.sin(a)]) * L
            cv2.line(img, tuple((p - d).astype(int)), tuple((p + d).astype(int)), c,
                     int(rng.integers(1, 5)), cv2.LINE_AA)
        elif r < 0.4:  # poles
            x = rng.uniform(0, w)
            t = rng.uniform(4, 0.05 * w)
            dx = rng.normal(0, 0.05) * h
            pts = np.array([[x, -10], [x + t, -10], [x + t + dx, h + 10], [x + dx, h + 10]])
            cv2.fillConvexPoly(img, pts.astype(np.int32), c, cv2.LINE_AA)
        elif r < 0.55:  # cables: sagging curves
            x0, x1 = rng.uniform(-0.2, 1.2, 2) * w
            y0, y1 = rng.uniform(0, 1, 2) * h
            sag = rng.uniform(0, 0.2) * h
            t = np.linspace(0, 1, 60)
            pts = np.stack([x0 + (x1 - x0) * t, y0 + (y1 - y0) * t + sag * 4 * t * (1 - t)], 1)
            cv2.polylines(img, [pts.astype(np.int32)], False, c, int(rng.integers(1, 4)),
                          cv2.LINE_AA)
        elif r < 0.8:  # rectangles: windows, frames, other boards, filled or outlined
            cw, ch = rng.uniform(0.05, 0.5) * w, rng.uniform(0.05, 0.5) * h
            cx, cy = rng.uniform(0, w), rng.uniform(0, h)
            a = rng.normal(0, 8)
            box = cv2.boxPoints(((cx, cy), (cw, ch), a)).astype(np.int32)
            if rng.random() < 0.5:
                cv2.fillConvexPoly(img, box, c, cv2.LINE_AA)
            else:
                cv2.polylines(img, [box], True, c, int(rng.integers(1, 6)), cv2.LINE_AA)
        else:  # text
            _put_text_fit(img, _text(rng, int(rng.integers(3, 12))), rng.uniform(0, w * 0.7),
                          rng.uniform(0, h * 0.9), rng.uniform(0.1, 0.4) * w,
                          rng.uniform(0.02, 0.08) * h, c, rng)


def _background(rng, pool, w, h):
    r = rng.random()
    if r < 0.65:
        img = _photo_crop(pool, rng, w, h)
        if rng.random() < 0.3:  # out of focus behind the board
            img = cv2.GaussianBlur(img, (0, 0), rng.uniform(1, 4))
    elif r < 0.85:  # a desk or a wall: wood-like or plain with texture
        base = np.array(_rand_colour(rng, 40, 220), np.float32)
        y = np.arange(h, dtype=np.float32)[:, None]
        x = np.arange(w, dtype=np.float32)[None, :]
        f = rng.uniform(0.005, 0.05)
        grain = np.sin(y * f + 3 * np.sin(x * f * 0.2)) * rng.uniform(0, 25)
        noise = cv2.GaussianBlur(rng.normal(0, 20, (h, w)).astype(np.float32), (0, 0), 2)
        img = base[None, None, :] + (grain + noise)[:, :, None]
        img = np.clip(img, 0, 255).astype(np.uint8)
    else:
        c0 = np.array(_rand_colour(rng), np.float32)
        c1 = np.array(_rand_colour(rng), np.float32)
        t = np.linspace(0, 1, h, dtype=np.float32)[:, None, None]
        img = (c0 * (1 - t) + c1 * t) * np.ones((1, w, 1), np.float32)
        img = np.clip(img, 0, 255).astype(np.uint8)
    _clutter(img, rng, pool)
    return img


def _lighting(img, rng):
    h, w = img.shape[:2]
    f = img.astype(np.float32)
    gx, gy = rng.normal(0, 0.35, 2)
    y = np.linspace(-0.5, 0.5, h, dtype=np.float32)[:, None]
    x = np.linspace(-0.5, 0.5, w, dtype=np.float32)[None, :]
    gain = 1 + gx * x + gy * y - rng.uniform(0, 0.5) * (x * x + y * y)
    gain *= rng.uniform(0.6, 1.25)
    if rng.random() < 0.3:  # a soft shadow band
        a = rng.uniform(0, math.pi)
        off = rng.uniform(-0.4, 0.4)
        band = (np.cos(a) * x + np.sin(a) * y) > off
        gain = gain * np.where(band, rng.uniform(0.55, 0.9), 1.0).astype(np.float32)
        gain = cv2.GaussianBlur(gain, (0, 0), rng.uniform(5, 40))
    f = f * gain[:, :, None] + rng.uniform(-20, 20)
    return np.clip(f, 0, 255).astype(np.uint8)


def _degrade(img, rng):
    if rng.random() < 0.7:
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.3, 1.8))
    if rng.random() < 0.15:  # motion blur
        k = int(rng.integers(3, 9))
        kern = np.zeros((k, k), np.float32)
        kern[k // 2, :] = 1.0 / k
        m = cv2.getRotationMatrix2D((k / 2 - 0.5, k / 2 - 0.5), rng.uniform(0, 180), 1)
        kern = cv2.warpAffine(kern, m, (k, k))
        img = cv2.filter2D(img, -1, kern / max(kern.sum(), 1e-6))
    sigma = rng.uniform(0, 9)
    if sigma > 0.5:
        img = np.clip(img.astype(np.float32) + rng.normal(0, sigma, img.shape), 0,
                      255).astype(np.uint8)
    q = int(rng.integers(35, 96))
    ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, q])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def render_scene(rng, pool, size=None):
    """Returns (photo BGR uint8, corners float64 [4, 2] TL TR BR BL, board kind)."""
    if size is None:
        w, h = SIZES[rng.integers(len(SIZES))]
        if rng.random() < 0.25:
            w, h = h, w
    else:
        w, h = size
    while True:
        board, kind = make_board(rng, pool)
        bh, bw = board.shape[:2]
        quad = place_quad(rng, w, h, bw / bh)
        if quad is not None:
            break
    img = _background(rng, pool, w, h)
    src = np.array([[0, 0], [bw, 0], [bw, bh], [0, bh]], np.float32)
    hmat = cv2.getPerspectiveTransform(src, quad.astype(np.float32))
    warped = cv2.warpPerspective(board, hmat, (w, h), flags=cv2.INTER_LINEAR,
                                 borderMode=cv2.BORDER_CONSTANT)
    # Coverage mask drawn at 4x sub-pixel precision from the exact outline, so the board's
    # edge sits where the target says it is.
    mask = np.zeros((h, w), np.uint8)
    cv2.fillConvexPoly(mask, np.round((quad - 0.5) * 16).astype(np.int32), 255, cv2.LINE_AA, 4)
    # The warp's own border samples are blended with black; cover them with edge pixels.
    inner = cv2.erode(mask, np.ones((3, 3), np.uint8))
    fill = cv2.dilate(warped * (inner[:, :, None] == 255), np.ones((5, 5), np.uint8))
    warped = np.where(inner[:, :, None] == 255, warped, fill)
    if kind == "page" and rng.random() < 0.6:  # pages cast a faint shadow on the desk
        shadow = cv2.GaussianBlur(mask, (0, 0), rng.uniform(2, 8)).astype(np.float32) / 255
        shift = np.float32([[1, 0, rng.uniform(-6, 6)], [0, 1, rng.uniform(0, 8)]])
        shadow = cv2.warpAffine(shadow, shift, (w, h))
        img = (img.astype(np.float32) * (1 - 0.35 * shadow[:, :, None])).astype(np.uint8)
    a = mask.astype(np.float32)[:, :, None] / 255
    img = (warped.astype(np.float32) * a + img.astype(np.float32) * (1 - a))
    img = np.clip(img + 0.5, 0, 255).astype(np.uint8)
    if rng.random() < 0.25:  # something in front of the board: a cable or a pole
        occ = np.zeros_like(img)
        _clutter(occ, rng, pool)
        m = occ.any(axis=2, keepdims=True)
        img = np.where(m & (rng.random() < 0.5), occ, img)
    img = _lighting(img, rng)
    img = _degrade(img, rng)
    return img, quad, kind


def outline_fields(quad, out_w, out_h, scale):
    """Distance (in output pixels) from each output pixel to the nearest side of the
    outline, and that side's line angle in [0, pi). Output pixel (i, j) has its centre at
    photo coordinates ((j + 0.5) / scale - 0.5, (i + 0.5) / scale - 0.5)."""
    q = (np.asarray(quad, np.float64) + 0.5) * scale - 0.5
    ys, xs = np.mgrid[0:out_h, 0:out_w].astype(np.float64)
    best = np.full((out_h, out_w), np.inf)
    angle = np.zeros((out_h, out_w))
    for i in range(4):
        a, b = q[i], q[(i + 1) % 4]
        ab = b - a
        t = ((xs - a[0]) * ab[0] + (ys - a[1]) * ab[1]) / max(ab @ ab, 1e-12)
        t = np.clip(t, 0, 1)
        d = np.hypot(xs - (a[0] + t * ab[0]), ys - (a[1] + t * ab[1]))
        closer = d < best
        best = np.where(closer, d, best)
        angle = np.where(closer, math.atan2(ab[1], ab[0]) % math.pi, angle)
    return best.astype(np.float32), angle.astype(np.float32)
