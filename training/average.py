"""Averages the weights of checkpoints of one training run (the ends of successive
low-rate passes): the mean lies nearer the middle of the valley the passes wander in;
on the hold-out scenes it located as many boards as the best single end, with closer
outlines."""
import argparse

import torch


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, help="checkpoint file to write")
    ap.add_argument("checkpoints", nargs="+", help="checkpoints of the same network")
    args = ap.parse_args()
    states = [torch.load(f, map_location="cpu") for f in args.checkpoints]
    mean = {}
    for key, first in states[0].items():
        if any(s[key].shape != first.shape for s in states):
            raise SystemExit("average.py: %s differs in shape between checkpoints" % key)
        # Batch-norm step counters are integers: kept from the first checkpoint.
        if first.is_floating_point():
            mean[key] = sum(s[key] for s in states) / len(states)
        else:
            mean[key] = first
    torch.save(mean, args.out)
    print("averaged", len(states), "checkpoints into", args.out)


if __name__ == "__main__":
    main()
