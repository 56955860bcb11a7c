"""The pipeline's photo preparation, so that the networks train on what they will see:
single-scale retinex (sigma 25) with a common per-pixel gain, then grey with the red weight
on channel 0 (the pipeline converts its BGR photo with the RGB-to-grey code)."""
import cv2
import numpy as np


def _gaussian(image, sigma):
    ksize = int(np.float32((np.float32(sigma) - np.float32(0.8)) / np.float32(0.15) + 2))
    k = cv2.getGaussianKernel(ksize, float(sigma), cv2.CV_64F)
    return cv2.sepFilter2D(image, -1, k, k, borderType=cv2.BORDER_REFLECT_101)


def _color_balance(plane):
    n = np.float32(plane.shape[0] * plane.shape[1])
    low_t, high_t = n * np.float32(0.01), n * np.float32(0.99)
    cdf = np.cumsum(np.bincount(plane.ravel(), minlength=256)).astype(np.float32)
    low = int(np.argmax(cdf >= low_t))
    high = int(np.argmax(cdf >= high_t)) if (cdf >= high_t).any() else 255
    if low == high:
        return plane.copy()
    v = np.arange(256, dtype=np.float32)
    lut = np.where(v < low, 0, np.where(v > high, 255,
                   np.floor((v - low) * 255 / np.float32(high - low) + 0.5)))
    return np.clip(lut, 0, 255).astype(np.uint8)[plane]


def enhance_image(bgr, sigma=25.0):
    f = bgr.astype(np.float32)
    intensity = f.sum(axis=2) / np.float32(3) + np.float32(1)
    g = _gaussian(intensity, sigma) + np.float32(1)
    r = np.log10(intensity) - np.log10(g)
    r = cv2.normalize(r, None, 0, 255, cv2.NORM_MINMAX, cv2.CV_8U)
    c = _color_balance(r).astype(np.float32)
    b = f.max(axis=2) + np.float32(1)
    gain = np.minimum(np.float32(256) / b, c / intensity)
    out = np.clip(f * gain[:, :, None], 0, 255)
    return np.floor(out + 0.5).astype(np.uint8)


def detector_grey(bgr):
    """The grey image the line detector receives for a photo."""
    return cv2.cvtColor(enhance_image(bgr), cv2.COLOR_RGB2GRAY)
