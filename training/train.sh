#!/usr/bin/env bash
# Renders the training scenes, trains the outline network with a fixed seed and writes
# backbone.pt, df_head.pt and angle_head.pt into models/trained/.
# Needs: python3-torch python3-opencv python3-numpy plasma-workspace-wallpapers opencv-doc
# python3-skimage (scripts/setup.sh --training installs them). Use /usr/bin/python3.
set -euo pipefail
cd "$(dirname "$0")"
work=${WORK_DIR:-/tmp/vistrel-training}
count=${SCENES:-6000}
steps=${STEPS:-4000}
# A second, gentler pass over the same scenes gained a few points on the hold-out set.
refine=${REFINE_STEPS:-2000}
# A third pass over twice the scenes (a second set rendered with another seed), with clear
# image edges off the outline weighed more in the cross-entropy, gained more.
more=${MORE_STEPS:-6000}
edge_weight=${EDGE_WEIGHT:-4}
# A pass over both sets at half that rate gained a little more; it was run with 14 threads,
# and THREADS does not change it, so that the committed weights come out again.
half=${HALF_STEPS:-3000}
half_threads=${HALF_THREADS:-14}
# Two more passes at a quarter of the rate, one after the other; the exported network is the
# mean of the weights at the ends of the last three passes.
quarter=${QUARTER_STEPS:-3000}
# The other passes of the committed weights were trained with 7 threads; another count
# changes the order of the floating-point sums and so the last bits of the weights.
threads=${THREADS:-7}
py=/usr/bin/python3
mkdir -p "$work"
# Renders a scene set once; a finished set is marked so that a rerun trains straight away.
render() {
  if [ ! -f "$1/.done" ]; then
    $py make_dataset.py --out "$1" --count "$count" --seed "$2" --jobs 6
    touch "$1/.done"
  fi
}
render "$work/train" 1
render "$work/train2" 4
$py train.py --data "$work/train" --out "$work/outline.pt" --steps "$steps" --seed 0 --threads "$threads"
$py train.py --data "$work/train" --out "$work/outline-refined.pt" --steps "$refine" --seed 1 \
  --threads "$threads" --lr 1e-3 --init "$work/outline.pt"
$py train.py --data "$work/train" "$work/train2" --out "$work/outline-more.pt" --steps "$more" \
  --seed 2 --threads "$threads" --lr 1e-3 --init "$work/outline-refined.pt" \
  --edge-weight "$edge_weight"
$py train.py --data "$work/train" "$work/train2" --out "$work/outline-half.pt" --steps "$half" \
  --seed 3 --threads "$half_threads" --lr 5e-4 --init "$work/outline-more.pt" \
  --edge-weight "$edge_weight"
$py train.py --data "$work/train" "$work/train2" --out "$work/outline-quarter-1.pt" \
  --steps "$quarter" --seed 4 --threads "$threads" --lr 2.5e-4 --init "$work/outline-half.pt" \
  --edge-weight "$edge_weight"
$py train.py --data "$work/train" "$work/train2" --out "$work/outline-quarter-2.pt" \
  --steps "$quarter" --seed 5 --threads "$threads" --lr 2.5e-4 \
  --init "$work/outline-quarter-1.pt" --edge-weight "$edge_weight"
$py average.py --out "$work/outline-mean.pt" "$work/outline-half.pt" \
  "$work/outline-quarter-1.pt" "$work/outline-quarter-2.pt"
$py export.py --checkpoint "$work/outline-mean.pt" --out ../models/trained
