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
# Desk scenes (render_extended_scene): pale pages on pale, wooden and cluttered desks,
# stacked sheets, objects across the sides, soft shadows, phone video frames. With
# DESK_PASSES=1, a set of DESK_SCENES and three alternative passes from the networks exported
# above (6 threads), exported beside the work files. Neither beat the committed networks on
# the hold-out sets (training/README.md), so the default run ends with the export above.
desk_passes=${DESK_PASSES:-0}
desk_count=${DESK_SCENES:-5000}
desk_threads=${DESK_THREADS:-6}
# RECIPE=mixed trains from nothing on ordinary and desk scenes mixed from the first step
# instead (below), exported to EXPORT_DIR (default models/trained); it did not beat the
# committed networks either (training/README.md, "Mixed from nothing").
recipe=${RECIPE:-staged}
# Idle threads sleep instead of spinning: on a shared machine spinning threads of a busy
# step made the desk pass six times slower. It changes how threads wait, not the sums.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-PASSIVE}
py=/usr/bin/python3
mkdir -p "$work"
# Renders a scene set once; a finished set is marked so that a rerun trains straight away.
render() {
  if [ ! -f "$1/.done" ]; then
    $py make_dataset.py --out "$1" --count "$3" --seed "$2" --jobs 6 --scenes "$4"
    touch "$1/.done"
  fi
}
# Runs a step unless it finished before (marked by FILE.done): a killed run starts again
# where it stopped, and train.py goes on from the last 500 steps of an unfinished pass.
once() {
  local file=$1
  shift
  if [ ! -f "$file.done" ]; then
    "$@"
    touch "$file.done"
  fi
}
if [ "$recipe" = mixed ]; then
  # Desk scenes from the first step, with batch norms learning all along: 3000 ordinary
  # scenes (seed 1) and 5000 desk scenes (seed 7), then those and 6000 more ordinary ones
  # (seed 4), at falling rates with clear image edges off the outline weighed more from the
  # second pass on, and the mean of the last two ends.
  render "$work/ordinary" 1 3000 ordinary
  render "$work/desk" 7 "$desk_count" extended
  render "$work/train2" 4 "$count" ordinary
  once "$work/mixed-1.pt" $py train.py --data "$work/ordinary" "$work/desk" \
    --out "$work/mixed-1.pt" --steps "$steps" --seed 0 --threads "$threads"
  once "$work/mixed-2.pt" $py train.py --data "$work/ordinary" "$work/desk" "$work/train2" \
    --out "$work/mixed-2.pt" --steps "$more" --seed 2 --threads "$threads" --lr 1e-3 \
    --init "$work/mixed-1.pt" --edge-weight "$edge_weight"
  once "$work/mixed-3.pt" $py train.py --data "$work/ordinary" "$work/desk" "$work/train2" \
    --out "$work/mixed-3.pt" --steps "$half" --seed 3 --threads "$threads" --lr 5e-4 \
    --init "$work/mixed-2.pt" --edge-weight "$edge_weight"
  once "$work/mixed-4.pt" $py train.py --data "$work/ordinary" "$work/desk" "$work/train2" \
    --out "$work/mixed-4.pt" --steps "$quarter" --seed 4 --threads "$threads" --lr 2.5e-4 \
    --init "$work/mixed-3.pt" --edge-weight "$edge_weight"
  once "$work/mixed-mean.pt" $py average.py --out "$work/mixed-mean.pt" \
    "$work/mixed-3.pt" "$work/mixed-4.pt"
  $py export.py --checkpoint "$work/mixed-mean.pt" --out "${EXPORT_DIR:-../models/trained}"
  exit 0
fi
render "$work/train" 1 "$count" ordinary
render "$work/train2" 4 "$count" ordinary
once "$work/outline.pt" $py train.py --data "$work/train" --out "$work/outline.pt" \
  --steps "$steps" --seed 0 --threads "$threads"
once "$work/outline-refined.pt" $py train.py --data "$work/train" \
  --out "$work/outline-refined.pt" --steps "$refine" --seed 1 --threads "$threads" \
  --lr 1e-3 --init "$work/outline.pt"
once "$work/outline-more.pt" $py train.py --data "$work/train" "$work/train2" \
  --out "$work/outline-more.pt" --steps "$more" --seed 2 --threads "$threads" --lr 1e-3 \
  --init "$work/outline-refined.pt" --edge-weight "$edge_weight"
once "$work/outline-half.pt" $py train.py --data "$work/train" "$work/train2" \
  --out "$work/outline-half.pt" --steps "$half" --seed 3 --threads "$half_threads" \
  --lr 5e-4 --init "$work/outline-more.pt" --edge-weight "$edge_weight"
once "$work/outline-quarter-1.pt" $py train.py --data "$work/train" "$work/train2" \
  --out "$work/outline-quarter-1.pt" --steps "$quarter" --seed 4 --threads "$threads" \
  --lr 2.5e-4 --init "$work/outline-half.pt" --edge-weight "$edge_weight"
once "$work/outline-quarter-2.pt" $py train.py --data "$work/train" "$work/train2" \
  --out "$work/outline-quarter-2.pt" --steps "$quarter" --seed 5 --threads "$threads" \
  --lr 2.5e-4 --init "$work/outline-quarter-1.pt" --edge-weight "$edge_weight"
once "$work/outline-mean.pt" $py average.py --out "$work/outline-mean.pt" \
  "$work/outline-half.pt" "$work/outline-quarter-1.pt" "$work/outline-quarter-2.pt"
$py export.py --checkpoint "$work/outline-mean.pt" --out ../models/trained
if [ "$desk_passes" = 1 ]; then
  # The desk passes start from the exported networks rather than from outline-mean.pt: the
  # export folds the batch norms away, and a checkpoint rebuilt from the exported files is
  # what can be had again from the committed networks alone. Its batch norms stay frozen.
  once "$work/outline-base.pt" $py recover.py --models ../models/trained \
    --out "$work/outline-base.pt"
  render "$work/desk" 7 "$desk_count" extended
  once "$work/outline-desk.pt" $py train.py --data "$work/desk" --out "$work/outline-desk.pt" \
    --steps 1200 --seed 6 --threads "$desk_threads" --lr 5e-4 --init "$work/outline-base.pt" \
    --edge-weight "$edge_weight" --frozen-norm
  once "$work/outline-desk-low.pt" $py train.py --data "$work/desk" \
    --out "$work/outline-desk-low.pt" --steps 1500 --seed 6 --threads "$desk_threads" \
    --lr 1.5e-4 --init "$work/outline-base.pt" --edge-weight "$edge_weight" --frozen-norm
  # The same over the desk scenes and 3000 ordinary ones (the first of the seed-1 set).
  render "$work/ordinary" 1 3000 ordinary
  once "$work/outline-desk-mixed.pt" $py train.py --data "$work/desk" "$work/ordinary" \
    --out "$work/outline-desk-mixed.pt" --steps 1500 --seed 6 --threads "$desk_threads" \
    --lr 1.5e-4 --init "$work/outline-base.pt" --edge-weight "$edge_weight" --frozen-norm
  for pass in desk desk-low desk-mixed; do
    $py export.py --checkpoint "$work/outline-$pass.pt" --out "$work/models-$pass"
  done
fi
