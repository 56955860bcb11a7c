"""Rebuilds a training checkpoint from an exported backbone.pt, so that training can go on
from networks of which only the exported files are at hand.

Exporting freezes the backbone, which folds every batch norm into the convolution before
it: only the folded weights and biases are left. The rebuilt network holds the folded
convolutions and batch norms that do nothing (scale 1, mean 0, a variance that makes the
normaliser exactly 1), so its outputs are those of the exported file; exporting it again
gives the same constants bit for bit, which main() checks. Batch statistics of a later
training would not match the folded weights: train from it with --frozen-norm."""
import argparse

import numpy as np
import torch

import export
import model


def _folded_convs(backbone):
    """(weight, bias) of the frozen backbone's convolutions, in the order they run."""
    found = []

    def walk(block):
        for node in block.nodes():
            if node.kind() == "aten::conv2d":
                w, b = (list(node.inputs())[k].toIValue() for k in (1, 2))
                found.append((w, b))
            for sub in node.blocks():
                walk(sub)
    walk(backbone.graph)
    return found


def _unit_variance(eps):
    """A float32 variance v with float32(v + eps) == 1, so that 1 / sqrt(v + eps) is 1."""
    one = np.float32(1.0)
    v = np.float32(one - np.float32(eps))
    for _ in range(64):
        s = np.float32(v + np.float32(eps))
        if s == one:
            return float(v)
        v = np.nextafter(v, np.float32(0 if s > one else 2), dtype=np.float32)
    raise RuntimeError("no float32 variance gives a unit normaliser")


def _convs_in_order(net):
    """(conv, batch norm or None) of OutlineNet in the order its forward runs them."""
    blocks = [net.stem[0], net.stem[1], net.down1[0], net.down1[1], net.down2[0],
              net.down2[1], net.down3[0], net.down3[1], net.down3[2]]
    out = [(b[0], b[1]) for b in blocks]
    out.append((net.context, None))
    out += [(b[0], b[1]) for b in (net.up2, net.up1, net.up0[0], net.up0[1])]
    out.append((net.out, None))
    return out


def recover(backbone_file):
    backbone = torch.jit.load(backbone_file, map_location="cpu")
    folded = _folded_convs(backbone)
    widths = [int(folded[k][0].shape[0]) for k in (0, 2, 4, 6)]
    net = model.OutlineNet(widths)
    pairs = _convs_in_order(net)
    if len(pairs) != len(folded):
        raise SystemExit("recover.py: %d convolutions in %s, the network has %d" %
                         (len(folded), backbone_file, len(pairs)))
    with torch.no_grad():
        for (conv, bn), (w, b) in zip(pairs, folded):
            if conv.weight.shape != w.shape:
                raise SystemExit("recover.py: shape %s where %s was expected" %
                                 (tuple(w.shape), tuple(conv.weight.shape)))
            conv.weight.copy_(w)
            if bn is None:
                conv.bias.copy_(b)
                continue
            bn.weight.fill_(1.0)
            bn.bias.copy_(b)
            bn.running_mean.zero_()
            bn.running_var.fill_(_unit_variance(bn.eps))
            bn.num_batches_tracked.zero_()
    return net.state_dict()


def _same_outputs(a, b):
    torch.manual_seed(0)
    with torch.no_grad():
        for h, w in ((1, 1), (17, 3), (480, 640), (1080, 1920), (1536, 2048)):
            x = torch.rand(1, 1, h, w)
            if not torch.equal(a(x), b(x)):
                return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", required=True, help="folder with backbone.pt")
    ap.add_argument("--out", required=True, help="checkpoint file to write")
    args = ap.parse_args()
    torch.set_num_threads(1)
    state = recover(args.models + "/backbone.pt")
    torch.save(state, args.out)
    # The check: the rebuilt checkpoint, exported again, holds the same folded constants and
    # gives the same features bit for bit.
    original = torch.jit.load(args.models + "/backbone.pt", map_location="cpu")
    again = export.build(args.out)[0]
    pairs = zip(_folded_convs(original), _folded_convs(again))
    if not all(torch.equal(w0, w1) and torch.equal(b0, b1) for (w0, b0), (w1, b1) in pairs):
        raise SystemExit("recover.py: the exported again constants differ")
    if not _same_outputs(original, again):
        raise SystemExit("recover.py: the exported again backbone gives other features")
    print("recovered", args.out, "from", args.models, "(same outputs bit for bit)")


if __name__ == "__main__":
    main()
