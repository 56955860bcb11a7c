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


def _motion_blur(img, length, angle):
    """img blurred along a line of `length` pixels at `angle` degrees."""
    kern = np.zeros((length, length), np.float32)
    kern[length // 2, :] = 1.0 / length
    m = cv2.getRotationMatrix2D((length / 2 - 0.5, length / 2 - 0.5), angle, 1)
    kern = cv2.warpAffine(kern, m, (length, length))
    return cv2.filter2D(img, -1, kern / max(kern.sum(), 1e-6))


def _degrade(img, rng):
    if rng.random() < 0.7:
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.3, 1.8))
    if rng.random() < 0.15:  # motion blur
        length = int(rng.integers(3, 9))
        img = _motion_blur(img, length, rng.uniform(0, 180))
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
    return compose_scene(rng, pool, w, h, board, kind, quad), quad, kind


def warped_board(board, quad, w, h, pixel_shift=0.0):
    """The board warped onto a w x h picture at quad, and its coverage mask (uint8) drawn at
    4x sub-pixel precision from the exact outline, so the board's edge sits where the target
    says it is. pixel_shift moves the board image's corners by that much first (0.5 puts its
    outer pixel edges, rather than its corner pixels' centres, on the outline)."""
    bh, bw = board.shape[:2]
    src = np.array([[0, 0], [bw, 0], [bw, bh], [0, bh]], np.float32)
    hmat = cv2.getPerspectiveTransform(src - pixel_shift, quad.astype(np.float32))
    warped = cv2.warpPerspective(board, hmat, (w, h), flags=cv2.INTER_LINEAR,
                                 borderMode=cv2.BORDER_CONSTANT)
    mask = np.zeros((h, w), np.uint8)
    cv2.fillConvexPoly(mask, np.round((quad - 0.5) * 16).astype(np.int32), 255, cv2.LINE_AA, 4)
    # The warp's own border samples are blended with black; cover them with edge pixels.
    inner = cv2.erode(mask, np.ones((3, 3), np.uint8))
    fill = cv2.dilate(warped * (inner[:, :, None] == 255), np.ones((5, 5), np.uint8))
    warped = np.where(inner[:, :, None] == 255, warped, fill)
    return warped, mask


def compose_scene(rng, pool, w, h, board, kind, quad, pixel_shift=0.0):
    """render_scene's photo of a board at quad: a background, the board (a page with its
    faint shadow), sometimes something in front of it, then the light and the camera."""
    img = _background(rng, pool, w, h)
    warped, mask = warped_board(board, quad, w, h, pixel_shift)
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
    return img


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


# ---------------------------------------------------------------------------------------
# Desk scenes: what people photograph most and the scenes above draw least. A pale page on
# a pale, white, wooden or cluttered desk, often on a stack of sheets whose edges run a few
# pixels off its own, with pens, cables, mugs, a mouse or a hand lying across its sides,
# soft shadows and uneven light, seen in a phone's video frame (1920 x 1080, blurred,
# denoised, sharpened, chroma-subsampled and compressed). The sides of such a page differ
# from the desk by a few grey levels only; the network has to learn them from their
# straightness and their place around the centre rather than from their contrast.

PHONE_SIZES = [(1920, 1080), (1920, 1080), (1920, 1080), (1280, 720), (1600, 1200),
               (1440, 1080), (2048, 1536)]


def _value_noise(rng, w, h, cell):
    """Smooth noise in about [-1, 1], features about cell pixels wide."""
    gw, gh = max(2, int(w / cell) + 2), max(2, int(h / cell) + 2)
    g = rng.uniform(-1, 1, (gh, gw)).astype(np.float32)
    return cv2.resize(g, (w, h), interpolation=cv2.INTER_CUBIC)


def _desk(rng, pool, w, h):
    """A desk top, returned with its kind: pale or white laminate, wood, a photograph's
    texture, or any of those with office clutter on it."""
    r = rng.random()
    y = np.arange(h, dtype=np.float32)[:, None]
    x = np.arange(w, dtype=np.float32)[None, :]
    if r < 0.35:  # pale or white laminate, plastic, a tablecloth
        kind = "pale"
        base = np.array([rng.uniform(170, 250)] * 3, np.float32) + rng.uniform(-18, 10, 3)
        tex = _value_noise(rng, w, h, rng.uniform(20, 200)) * rng.uniform(0, 8)
        fine = cv2.GaussianBlur(rng.normal(0, 1, (h, w)).astype(np.float32), (0, 0), 1.2)
        img = base[None, None, :] + (tex + fine * rng.uniform(0, 5))[:, :, None]
    elif r < 0.65:  # wood: light oak to dark walnut, grain along one direction
        kind = "wood"
        tone = rng.uniform(0.25, 1.0)
        base = np.array([60 + 110 * tone, 95 + 120 * tone, 130 + 110 * tone], np.float32)
        base += rng.uniform(-15, 15, 3)
        a = rng.uniform(0, math.pi) if rng.random() < 0.3 else rng.choice([0, math.pi / 2])
        u = x * math.cos(a) + y * math.sin(a)
        v = -x * math.sin(a) + y * math.cos(a)
        f = rng.uniform(0.02, 0.15)
        warp = _value_noise(rng, w, h, rng.uniform(60, 300)) * rng.uniform(5, 40)
        grain = np.sin((v + warp) * f) * rng.uniform(4, 18)
        grain += _value_noise(rng, w, h, rng.uniform(8, 30)) * rng.uniform(2, 10)
        streak = cv2.GaussianBlur(rng.normal(0, 1, (h, w)).astype(np.float32), (0, 0),
                                  1.0)
        img = base[None, None, :] + (grain + 3 * streak)[:, :, None] * \
            np.array([0.7, 0.85, 1.0], np.float32)
        if rng.random() < 0.3:  # planks: faint seams along the grain
            gap = rng.uniform(120, 400)
            seam = (np.abs(((v + rng.uniform(0, gap)) % gap) - gap / 2) > gap / 2 - 1.5)
            img = img * np.where(seam, rng.uniform(0.75, 0.95), 1.0)[:, :, None]
        del u
    elif r < 0.8:  # a photograph's texture (carpet, stone, a tablecloth), soft
        kind = "photo"
        img = _photo_crop(pool, rng, w, h).astype(np.float32)
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.5, 3))
        if rng.random() < 0.5:  # washed out towards white
            t = rng.uniform(0.3, 0.8)
            img = img * (1 - t) + rng.uniform(200, 250) * t
    else:  # dark desk, mats, glass
        kind = "dark"
        base = np.array(_rand_colour(rng, 20, 110), np.float32)
        tex = _value_noise(rng, w, h, rng.uniform(20, 200)) * rng.uniform(0, 12)
        img = base[None, None, :] + tex[:, :, None]
    img = np.clip(img, 0, 255).astype(np.uint8)
    if rng.random() < 0.5:
        _desk_clutter(img, rng, pool, int(rng.integers(1, 7)))
        kind += "+clutter"
    return img, kind


def _desk_clutter(img, rng, pool, n):
    """Things lying around on the desk, away from or under the page: other papers,
    books, a keyboard, sticky notes, a phone."""
    h, w = img.shape[:2]
    for _ in range(n):
        r = rng.random()
        cx, cy = rng.uniform(-0.1, 1.1) * w, rng.uniform(-0.1, 1.1) * h
        a = rng.normal(0, 15) if rng.random() < 0.7 else rng.uniform(0, 180)
        if r < 0.35:  # another sheet or a notebook
            s = rng.uniform(0.2, 0.6) * min(w, h)
            size = (s, s * rng.uniform(1.2, 1.5))
            c = (int(rng.uniform(180, 255)),) * 3 if rng.random() < 0.7 else \
                _rand_colour(rng, 60, 255)
        elif r < 0.55:  # a keyboard: a dark slab with keys
            size = (rng.uniform(0.3, 0.7) * w, rng.uniform(0.1, 0.2) * h)
            c = (int(rng.uniform(20, 80)),) * 3 if rng.random() < 0.6 else \
                (int(rng.uniform(180, 230)),) * 3
        elif r < 0.75:  # sticky notes, a phone, a card
            s = rng.uniform(0.04, 0.12) * min(w, h)
            size = (s, s * rng.uniform(1.0, 2.0))
            c = _rand_colour(rng, 0, 255)
        else:  # a book
            size = (rng.uniform(0.15, 0.4) * w, rng.uniform(0.15, 0.4) * h)
            c = _rand_colour(rng, 30, 220)
        box = cv2.boxPoints(((cx, cy), size, a)).astype(np.float32)
        _soft_shadow_under(img, box, rng)
        cv2.fillConvexPoly(img, np.round(box * 4).astype(np.int32), c, cv2.LINE_AA, 2)
        if r >= 0.35 and r < 0.55:  # keys
            kc = tuple(int(min(255, v + rng.uniform(15, 40))) for v in c)
            m = cv2.getPerspectiveTransform(
                np.float32([[0, 0], [1, 0], [1, 1], [0, 1]]), box)
            for i in range(14):
                for j in range(4):
                    q = np.float32([[[(i + 0.15) / 14, (j + 0.15) / 4]],
                                    [[(i + 0.85) / 14, (j + 0.15) / 4]],
                                    [[(i + 0.85) / 14, (j + 0.85) / 4]],
                                    [[(i + 0.15) / 14, (j + 0.85) / 4]]])
                    k = cv2.perspectiveTransform(q, m)[:, 0]
                    cv2.fillConvexPoly(img, np.round(k * 4).astype(np.int32), kc,
                                       cv2.LINE_AA, 2)
        elif r < 0.35 and rng.random() < 0.6:  # printed lines on the other sheet
            m = cv2.getPerspectiveTransform(
                np.float32([[0, 0], [1, 0], [1, 1], [0, 1]]), box)
            ink = (int(rng.uniform(40, 140)),) * 3
            for t in np.arange(0.1, 0.9, rng.uniform(0.03, 0.08)):
                p = cv2.perspectiveTransform(np.float32([[[0.12, t]], [[0.88, t]]]), m)[:, 0]
                cv2.line(img, tuple(np.round(p[0]).astype(int)),
                         tuple(np.round(p[1]).astype(int)), ink, 1, cv2.LINE_AA)


def _soft_shadow_under(img, poly, rng, strength=None, spread=None):
    """Darkens the desk around a polygon lying on it, as a soft contact shadow."""
    h, w = img.shape[:2]
    m = np.zeros((h, w), np.uint8)
    off = rng.uniform(-4, 4, 2) + [0, rng.uniform(0, 6)]
    cv2.fillPoly(m, [np.round(poly + off).astype(np.int32)], 255)
    s = spread if spread is not None else rng.uniform(2, 12)
    sh = cv2.GaussianBlur(m, (0, 0), s).astype(np.float32) / 255
    k = strength if strength is not None else rng.uniform(0.08, 0.35)
    img[:] = np.clip(img.astype(np.float32) * (1 - k * sh[:, :, None]), 0, 255).astype(np.uint8)


def _pale_page(rng, pool):
    """A printed page, often white on white: paper between 225 and 255, sometimes blank or
    nearly so, with printed content of the kinds of the ordinary pages."""
    img = _page(rng, pool)
    if rng.random() < 0.5:  # whiter paper than _page draws
        paper = rng.uniform(228, 255)
        img = np.clip(img.astype(np.float32) * (paper / max(float(img[0, 0].mean()), 1)),
                      0, 255).astype(np.uint8)
    if rng.random() < 0.15:  # a blank sheet or the back of one
        img[:] = img[0, 0]
    return img


def _object_across(img, quad, rng, pool):
    """An object lying across one of the page's sides (or a corner): a cable, a pen, a
    mug, a mouse or a hand. Returns nothing; draws in place with its shadow."""
    h, w = img.shape[:2]
    i = int(rng.integers(4))
    a, b = quad[i], quad[(i + 1) % 4]
    t = rng.uniform(0.05, 0.95) if rng.random() < 0.85 else rng.choice([0.0, 1.0])
    p = a + t * (b - a)
    side = (b - a) / max(np.hypot(*(b - a)), 1e-9)
    normal = np.array([-side[1], side[0]])
    r = rng.random()
    scale = min(w, h) / 1080.0
    if r < 0.3:  # a cable: a long smooth curve crossing the side
        ang = math.atan2(normal[1], normal[0]) + rng.normal(0, 0.6)
        d = np.array([math.cos(ang), math.sin(ang)])
        L = rng.uniform(0.3, 1.2) * max(w, h)
        s = np.linspace(-0.5, 0.5, 80)[:, None]
        bend = np.array([-d[1], d[0]]) * (rng.uniform(-0.3, 0.3) * L) * (4 * s * s - 1)
        pts = p + s * L * d + bend + np.sin(s * rng.uniform(2, 8)) * rng.uniform(0, 30) * \
            np.array([-d[1], d[0]])
        thick = max(2, int(rng.uniform(4, 14) * scale))
        c = _rand_colour(rng, 0, 60) if rng.random() < 0.6 else _rand_colour(rng, 150, 255)
        sh = np.zeros((h, w), np.uint8)
        cv2.polylines(sh, [np.round(pts + [3, 6] * np.array(scale)).astype(np.int32)], False,
                      255, thick + 4, cv2.LINE_AA)
        sh = cv2.GaussianBlur(sh, (0, 0), 3 + 4 * scale).astype(np.float32) / 255
        img[:] = np.clip(img * (1 - 0.3 * sh[:, :, None]), 0, 255).astype(np.uint8)
        cv2.polylines(img, [np.round(pts * 4).astype(np.int32)], False, c, thick,
                      cv2.LINE_AA, 2)
        hi = tuple(int(min(255, v + 60)) for v in c)
        cv2.polylines(img, [np.round((pts - [0, thick / 4]) * 4).astype(np.int32)], False,
                      hi, max(1, thick // 4), cv2.LINE_AA, 2)
        return "cable"
    if r < 0.55:  # a pen or a pencil
        ang = math.atan2(normal[1], normal[0]) + rng.normal(0, 0.9)
        d = np.array([math.cos(ang), math.sin(ang)])
        L = rng.uniform(250, 400) * scale
        c0 = p + d * L * rng.uniform(-0.8, -0.2)
        c1 = c0 + d * L
        thick = max(3, int(rng.uniform(12, 22) * scale))
        poly = np.array([c0 + normal * 0, c1]).astype(np.float32)
        _soft_shadow_under(img, np.array([c0 + [-1, -1], c1 + [1, -1], c1 + [1, 1],
                                          c0 + [-1, 1]]) + [4, 8], rng, 0.35, 5)
        c = _rand_colour(rng, 0, 255)
        cv2.line(img, tuple(np.round(poly[0] * 4).astype(int)),
                 tuple(np.round(poly[1] * 4).astype(int)), c, thick, cv2.LINE_AA, 2)
        cv2.line(img, tuple(np.round((poly[0] - [0, thick / 5]) * 4).astype(int)),
                 tuple(np.round((poly[1] - [0, thick / 5]) * 4).astype(int)),
                 tuple(int(min(255, v + 70)) for v in c), max(1, thick // 5), cv2.LINE_AA, 2)
        tip = c1 + d * thick * 1.5
        cv2.line(img, tuple(np.round(c1).astype(int)), tuple(np.round(tip).astype(int)),
                 (40, 40, 40), max(1, thick // 2), cv2.LINE_AA)
        return "pen"
    if r < 0.7:  # a mug seen from above: a ring with a handle
        rad = rng.uniform(70, 130) * scale
        c = p + normal * rng.uniform(-0.6, 0.6) * rad
        col = _rand_colour(rng, 0, 255)
        _soft_shadow_under(img, cv2.ellipse2Poly(tuple(np.round(c).astype(int)),
                                                 (int(rad * 1.1), int(rad * 1.1)), 0, 0, 360,
                                                 10).astype(np.float32) + [10, 15], rng,
                           0.45, 12 * scale + 2)
        ha = rng.uniform(0, 2 * math.pi)
        hp = c + rad * 1.1 * np.array([math.cos(ha), math.sin(ha)])
        cv2.ellipse(img, tuple(np.round(hp).astype(int)), (int(rad * 0.45), int(rad * 0.25)),
                    math.degrees(ha), 0, 360, col, max(2, int(rad * 0.15)), cv2.LINE_AA)
        cv2.circle(img, tuple(np.round(c).astype(int)), int(rad), col, -1, cv2.LINE_AA)
        inner = tuple(int(v * rng.uniform(0.2, 0.7)) for v in _rand_colour(rng, 60, 200))
        cv2.circle(img, tuple(np.round(c).astype(int)), int(rad * 0.82), inner, -1,
                   cv2.LINE_AA)
        return "mug"
    if r < 0.82:  # a mouse
        rx, ry = rng.uniform(55, 75) * scale, rng.uniform(90, 120) * scale
        c = p + normal * rng.uniform(-0.5, 0.5) * ry
        ang = rng.uniform(0, 180)
        col = (int(rng.uniform(10, 60)),) * 3 if rng.random() < 0.6 else \
            (int(rng.uniform(170, 240)),) * 3
        poly = cv2.ellipse2Poly(tuple(np.round(c).astype(int)), (int(rx), int(ry)), int(ang),
                                0, 360, 10).astype(np.float32)
        _soft_shadow_under(img, poly + [6, 10], rng, 0.4, 8 * scale + 2)
        cv2.fillConvexPoly(img, np.round(poly * 4).astype(np.int32), col, cv2.LINE_AA, 2)
        cv2.ellipse(img, tuple(np.round(c).astype(int)), (int(rx * 0.6), int(ry * 0.6)),
                    int(ang), 200, 340, tuple(int(min(255, v + 50)) for v in col), 2,
                    cv2.LINE_AA)
        return "mouse"
    # A hand: a palm with four fingers and a thumb, skin-toned, lying over the side.
    red = rng.uniform(110, 245)
    green = red * rng.uniform(0.62, 0.85)
    skin = (int(green * rng.uniform(0.7, 0.92)), int(green), int(red))
    ang = math.atan2(-normal[1], -normal[0]) + rng.normal(0, 0.5)
    d = np.array([math.cos(ang), math.sin(ang)])
    e = np.array([-d[1], d[0]])
    s = rng.uniform(0.8, 1.3) * scale
    palm = p - d * rng.uniform(-60, 140) * s
    m = np.zeros((h, w), np.uint8)
    cv2.ellipse(m, tuple(np.round(palm).astype(int)), (int(110 * s), int(95 * s)),
                math.degrees(ang), 0, 360, 255, -1, cv2.LINE_AA)
    for k, (off, length) in enumerate([(-60, 170), (-20, 190), (20, 180), (58, 150)]):
        base = palm + d * 70 * s + e * off * s
        tip = base + (d + e * (k - 1.5) * 0.08) * length * s
        cv2.line(m, tuple(np.round(base).astype(int)), tuple(np.round(tip).astype(int)), 255,
                 int(36 * s), cv2.LINE_AA)
    thumb = palm + e * rng.choice([-1, 1]) * 90 * s
    cv2.line(m, tuple(np.round(palm).astype(int)),
             tuple(np.round(thumb + d * 80 * s).astype(int)), 255, int(40 * s), cv2.LINE_AA)
    # The arm out of the frame, away from the page.
    cv2.line(m, tuple(np.round(palm).astype(int)), tuple(np.round(palm - d * 2000).astype(int)),
             255, int(120 * s), cv2.LINE_AA)
    shadow = cv2.GaussianBlur(np.roll(m, (int(20 * s), int(12 * s)), (0, 1)), (0, 0),
                              25 * s + 2).astype(np.float32) / 255
    img[:] = np.clip(img * (1 - 0.4 * shadow[:, :, None]), 0, 255).astype(np.uint8)
    a = cv2.GaussianBlur(m, (0, 0), 1.0).astype(np.float32)[:, :, None] / 255
    shade = 1 + _value_noise(rng, w, h, 80)[:, :, None] * 0.12
    hand = np.clip(np.array(skin, np.float32)[None, None] * shade, 0, 255)
    img[:] = np.clip(img * (1 - a) + hand * a, 0, 255).astype(np.uint8)
    return "hand"


def _cast_shadow(img, rng):
    """A large soft shadow across the scene: the photographer's arm or phone, a lamp's
    arm, a window frame. Darkens by 10-45 % with an edge blurred over tens of pixels."""
    h, w = img.shape[:2]
    n = int(rng.integers(3, 7))
    c = rng.uniform(-0.2, 1.2, 2) * [w, h]
    rad = rng.uniform(0.2, 0.8) * max(w, h)
    angs = np.sort(rng.uniform(0, 2 * math.pi, n))
    pts = c + np.stack([np.cos(angs), np.sin(angs)], 1) * rad * rng.uniform(0.5, 1.3, (n, 1))
    m = np.zeros((h, w), np.uint8)
    cv2.fillPoly(m, [np.round(pts).astype(np.int32)], 255)
    sh = cv2.GaussianBlur(m, (0, 0), rng.uniform(10, 80)).astype(np.float32) / 255
    k = rng.uniform(0.1, 0.45)
    return np.clip(img * (1 - k * sh[:, :, None]), 0, 255).astype(np.uint8)


def _uneven_light(img, rng):
    """Low contrast and uneven light: a lamp's hot spot, a dark corner, a colour cast,
    the whole scene pulled towards grey."""
    h, w = img.shape[:2]
    f = img.astype(np.float32)
    y = np.linspace(-0.5, 0.5, h, dtype=np.float32)[:, None]
    x = np.linspace(-0.5, 0.5, w, dtype=np.float32)[None, :]
    gain = 1 + rng.normal(0, 0.3) * x + rng.normal(0, 0.3) * y
    if rng.random() < 0.5:  # a hot spot
        cx, cy = rng.uniform(-0.5, 0.5, 2)
        r2 = ((x - cx) ** 2 + (y - cy) ** 2) / rng.uniform(0.02, 0.3)
        gain = gain + rng.uniform(0.1, 0.5) * np.exp(-r2)
    gain = gain - rng.uniform(0, 0.8) * (x * x + y * y)  # vignetting
    gain = gain * rng.uniform(0.55, 1.15)
    f = f * gain[:, :, None] * rng.uniform(0.85, 1.1, 3)[None, None, :]
    if rng.random() < 0.4:  # flat light, pulled towards grey
        t = rng.uniform(0.2, 0.6)
        f = f * (1 - t) + f.mean() * t
    return np.clip(f + rng.uniform(-15, 15), 0, 255).astype(np.uint8)


def _phone_frame(img, rng):
    """A phone's video frame: optics and focus blur, sensor noise (stronger in the dark),
    the camera's denoising (smoothing flat areas), sharpening halos, sometimes a frame
    shot at a lower size and scaled up, 4:2:0 chroma and strong compression."""
    h, w = img.shape[:2]
    f = img.astype(np.float32)
    f = cv2.GaussianBlur(f, (0, 0), rng.uniform(0.6, 2.2))
    if rng.random() < 0.2:  # motion blur from a moving hand
        length = int(rng.integers(3, 13))
        f = _motion_blur(f, length, rng.uniform(0, 180))
    lum = f.mean(axis=2, keepdims=True)
    sigma = rng.uniform(1, 8)
    noise = rng.normal(0, 1, (h, w, 1)) * sigma * np.sqrt(np.clip(lum, 8, 255) / 128)
    noise = noise + rng.normal(0, sigma * 0.4, (h, w, 3))
    f = f + cv2.GaussianBlur(noise.astype(np.float32), (0, 0), rng.uniform(0.4, 1.0))
    if rng.random() < 0.6:  # denoising: an edge-preserving smoothing
        f = cv2.bilateralFilter(np.clip(f, 0, 255).astype(np.float32), 5,
                                rng.uniform(8, 25), 3)
    if rng.random() < 0.7:  # sharpening
        amount = rng.uniform(0.3, 1.2)
        f = f + amount * (f - cv2.GaussianBlur(f, (0, 0), rng.uniform(1, 3)))
    img = np.clip(f + 0.5, 0, 255).astype(np.uint8)
    if rng.random() < 0.3:  # a smaller stream scaled up
        s = rng.uniform(0.5, 0.75)
        small = cv2.resize(img, (int(w * s), int(h * s)), interpolation=cv2.INTER_AREA)
        img = cv2.resize(small, (w, h), interpolation=cv2.INTER_LINEAR)
    # 4:2:0 chroma: the colour planes at half size.
    ycc = cv2.cvtColor(img, cv2.COLOR_BGR2YCrCb)
    for c in (1, 2):
        ycc[:, :, c] = cv2.resize(cv2.resize(ycc[:, :, c], (w // 2, h // 2),
                                             interpolation=cv2.INTER_AREA), (w, h))
    img = cv2.cvtColor(ycc, cv2.COLOR_YCrCb2BGR)
    q = int(rng.integers(30, 86))
    ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, q])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def _sheet_quad(quad, rng):
    """The outline of a sheet under the page: the page's own, moved a few pixels and turned
    a little, so that its edge runs beside the page's side (or crosses it)."""
    c = quad.mean(axis=0)
    a = math.radians(rng.normal(0, 1.5))
    rot = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
    shift = rng.normal(0, 1, 2) * rng.uniform(2, 14)
    s = rng.uniform(0.985, 1.02)
    q = (quad - c) @ rot.T * s + c + shift
    return q + rng.normal(0, 1.0, (4, 2))


def _warp_into(img, board, quad):
    """Draws a board into img along quad with an exact anti-aliased edge; returns the
    coverage mask (uint8)."""
    h, w = img.shape[:2]
    warped, mask = warped_board(board, quad, w, h)
    a = mask.astype(np.float32)[:, :, None] / 255
    img[:] = np.clip(warped.astype(np.float32) * a + img.astype(np.float32) * (1 - a) + 0.5,
                     0, 255).astype(np.uint8)
    return mask


DESK_BOARD_KINDS = [(_pale_page, 0.62), (_page, 0.1), (_screen, 0.08), (_sign, 0.07),
                    (_scoreboard, 0.07), (_bright_rect, 0.06)]


def render_desk_scene(rng, pool, size=None):
    """A board lying on a desk, as photographed with a phone, mostly a pale page; returns
    (photo BGR uint8, corners float64 [4, 2] TL TR BR BL, board kind)."""
    if size is None:
        w, h = PHONE_SIZES[rng.integers(len(PHONE_SIZES))]
        if rng.random() < 0.3:
            w, h = h, w
    else:
        w, h = size
    fns, weights = zip(*DESK_BOARD_KINDS)
    while True:
        fn = fns[rng.choice(len(fns), p=np.array(weights) / sum(weights))]
        board = fn(rng, pool)
        bh, bw = board.shape[:2]
        quad = place_quad(rng, w, h, bw / bh)
        if quad is not None:
            break
    kind = fn.__name__.strip("_")
    img, desk = _desk(rng, pool, w, h)
    paper_like = kind in ("pale_page", "page")
    if paper_like and rng.random() < 0.45:  # a stack of sheets under the page
        for _ in range(int(rng.integers(1, 4))):
            sq = _sheet_quad(quad, rng)
            tone = float(np.median(board)) + rng.uniform(-25, 8)
            sheet = np.full((bh, bw, 3), np.clip(tone, 0, 255), np.uint8)
            _soft_shadow_under(img, sq.astype(np.float32), rng, rng.uniform(0.05, 0.25),
                               rng.uniform(1, 6))
            _warp_into(img, sheet, sq)
    # The page's (or the board's) contact shadow on the desk.
    if rng.random() < 0.7:
        _soft_shadow_under(img, quad.astype(np.float32), rng,
                           rng.uniform(0.05, 0.3), rng.uniform(1.5, 10))
    if paper_like and rng.random() < 0.4:  # the paper's edge: a thin bright or dark rim
        t = max(1, int(min(bh, bw) * 0.004))
        rim = int(np.clip(float(board[0, 0].mean()) + rng.choice([-1, 1]) * rng.uniform(8, 30),
                          0, 255))
        cv2.rectangle(board, (0, 0), (bw - 1, bh - 1), (rim,) * 3, t)
    _warp_into(img, board, quad)
    for _ in range(int(rng.choice([0, 1, 1, 2, 3]))):
        _object_across(img, quad, rng, pool)
    if rng.random() < 0.45:
        img = _cast_shadow(img, rng)
    img = _uneven_light(img, rng)
    img = _phone_frame(img, rng)
    return img, quad, kind + "@" + desk


def render_extended_scene(rng, pool, size=None):
    """The extended mix of training scenes: desk scenes (render_desk_scene) and, so that
    nothing drawn before is forgotten, the ordinary scenes of render_scene, some of them
    seen through a phone's video frame as well."""
    if rng.random() < 0.65:
        return render_desk_scene(rng, pool, size)
    img, quad, kind = render_scene(rng, pool, size)
    if rng.random() < 0.4:
        img = _phone_frame(img, rng)
    return img, quad, kind
