// Audiogram chart.
const hzLabel = (hz) => (hz >= 1000 ? hz / 1000 + "k" : String(hz));
let audiogram = null;
let dragging = null;
let keyFocus = { ear: "right", index: 3 };

function chartHeight(width) {
  // One octave as wide as 20 dB is tall, as audiograms are drawn, but never taller than the
  // window leaves room for (a large zoom makes the window short).
  return Math.round(Math.max(180, Math.min(560, Math.max(300, width * 1.05), innerHeight * 0.85)));
}

// The charts' text at the page's own font size, which follows the browser's setting.
function chartFonts() {
  const px = parseFloat(getComputedStyle(document.body).fontSize) || 16;
  const family = getComputedStyle(document.body).fontFamily;
  return { font: `${Math.round(px * 0.85)}px ${family}`, labelFont: `bold ${Math.round(px * 0.9)}px ${family}`,
           size: Math.round(px * 3.4), labelSize: Math.round(px * 1.6) };
}
// uPlot draws dashes in device pixels: scaled, they keep their length on a 2x screen.
const dashed = (pattern) => pattern.map((d) => d * devicePixelRatio);
// uPlot passes null for the ticks it leaves out where they would crowd.
const tickText = (format) => (u, splits) => splits.map((v) => (v == null ? "" : format(v)));

function audiogramData() {
  const ear = (levels) => frequencies.map((_, i) => (i < carried ? levels[i] : null));
  return [frequencies, ear(model.right), ear(model.left)];
}

function drawMarkers(u) {
  const ctx = u.ctx;
  const r = 7 * devicePixelRatio;
  ctx.save();
  ctx.setLineDash([]); // the series' dashes are not the symbols'
  ctx.lineWidth = 2.5 * devicePixelRatio;
  for (const ear of ["right", "left"]) {
    ctx.strokeStyle = colours[ear];
    for (let i = 0; i < carried; i++) {
      if (model[ear][i] === null) continue; // a field that holds no usable level
      const x = u.valToPos(frequencies[i], "x", true);
      const y = u.valToPos(model[ear][i], "y", true);
      ctx.beginPath();
      if (ear === "right") {
        ctx.arc(x, y, r, 0, 2 * Math.PI);
      } else {
        ctx.moveTo(x - r, y - r); ctx.lineTo(x + r, y + r);
        ctx.moveTo(x + r, y - r); ctx.lineTo(x - r, y + r);
      }
      ctx.stroke();
    }
  }
  if (model[keyFocus.ear][keyFocus.index] !== null) {
    const x = u.valToPos(frequencies[keyFocus.index], "x", true);
    const y = u.valToPos(model[keyFocus.ear][keyFocus.index], "y", true);
    // The selected point: a dashed frame, solid and heavier while the chart has the focus.
    const focused = document.activeElement === $("audiogram-chart");
    ctx.strokeStyle = "#1a1a1a";
    ctx.lineWidth = (focused ? 2 : 1.25) * devicePixelRatio;
    ctx.setLineDash(focused ? [] : dashed([3, 3]));
    ctx.strokeRect(x - 2 * r, y - 2 * r, 4 * r, 4 * r);
  }
  ctx.restore();
}

function makeAudiogram() {
  const box = $("audiogram-chart");
  const width = box.clientWidth || 480;
  const fonts = chartFonts();
  const options = {
    width,
    height: chartHeight(width),
    legend: { show: false },
    cursor: { drag: { x: false, y: false }, points: { show: false }, x: false, y: false },
    scales: {
      x: { time: false, distr: 3, log: 2, range: [250 / Math.SQRT2, 8000 * Math.SQRT2] },
      // Wide enough for a level the table only warns about, so that it is drawn where it is.
      y: { dir: -1, range: () => {
        const shown = [...model.right, ...model.left].filter((v) => v !== null);
        return [Math.min(lowest, ...shown) - 5, Math.max(highest, ...shown) + 5];
      } },
    },
    axes: [
      {
        side: 0,
        label: "Frequency (Hz)",
        splits: () => frequencies,
        values: tickText(hzLabel),
        grid: { stroke: "#c8c8c8", width: 1 },
        ...fonts, size: fonts.size,
      },
      {
        label: "Hearing level (dB HL)",
        splits: (u, axis, min, max) => {
          const ticks = [];
          for (let v = Math.ceil(min / 10) * 10; v <= max; v += 10) ticks.push(v);
          return ticks;
        },
        values: tickText(String),
        grid: { stroke: "#c8c8c8", width: 1 },
        ...fonts, size: fonts.size * 1.2,
      },
    ],
    series: [
      {},
      { label: "Right ear", stroke: colours.right, width: 2, points: { show: false } },
      { label: "Left ear", stroke: colours.left, width: 2, dash: dashed([8, 5]), points: { show: false } },
    ],
    hooks: { draw: [drawMarkers] },
  };
  audiogram = new uPlot(options, audiogramData(), box);
  const over = audiogram.over;
  over.addEventListener("pointerdown", pointerDown);
  over.addEventListener("pointermove", pointerMove);
  over.addEventListener("pointerup", pointerUp);
  over.addEventListener("pointercancel", pointerUp);
  for (const type of ["touchstart", "touchmove", "touchend", "touchcancel"])
    over.addEventListener(type, type === "touchstart" ? touchStart : type === "touchmove" ? touchMove : touchEnd,
                          { passive: false });
  document.querySelectorAll("input[name=ear]").forEach((r) => r.addEventListener("change", () => {
    if (r.checked) selectPoint(r.value, keyFocus.index);
  }));
  showSelection();
}

function nearestColumn(x) {
  let best = 0;
  for (let i = 1; i < frequencies.length; i++)
    if (Math.abs(audiogram.valToPos(frequencies[i], "x") - x) <
        Math.abs(audiogram.valToPos(frequencies[best], "x") - x)) best = i;
  return best;
}

// The point drawn within reach of x, y (chart pixels), the chosen ear's first. A finger covers
// more than a mouse pointer does, so a touch reaches further.
function markerAt(x, y, reach) {
  let found = null;
  let bestDistance = reach;
  for (const ear of [editEar, editEar === "right" ? "left" : "right"]) {
    for (let i = 0; i < carried; i++) {
      if (model[ear][i] === null) continue;
      const d = Math.hypot(audiogram.valToPos(frequencies[i], "x") - x,
                           audiogram.valToPos(model[ear][i], "y") - y);
      if (d < bestDistance) { bestDistance = d; found = { ear, index: i }; }
    }
  }
  return found;
}

// The selected point, in words: shown below the chart and part of its accessible name, so that a
// screen reader says it as soon as the chart takes the focus.
function pointWords(ear, index) {
  const level = model[ear][index];
  return `${earNames[ear]}, ${frequencies[index]} Hz: ${level === null ? "no usable level" : level + " dB HL"}`;
}
function showSelection() {
  $("chart-point").textContent = `Selected: ${pointWords(keyFocus.ear, keyFocus.index)}.`;
}

// Selecting a point also chooses its ear, so that the ear radio always says which ear is edited.
function selectPoint(ear, index) {
  keyFocus = { ear, index };
  if (editEar !== ear) {
    editEar = ear;
    document.querySelector(`input[name=ear][value=${ear}]`).checked = true;
  }
  showSelection();
  audiogram.redraw(false);
}

// Where a point is dragged to: it follows the pointer's movement from where the press began, so
// that pressing a point a little off its centre does not move it.
function draggedLevel(drag, y) {
  return snap(drag.startLevel + audiogram.posToVal(y, "y") - audiogram.posToVal(drag.startY, "y"));
}

function notCarriedWords() {
  return "Velomar's profile holds 250 to 4000 Hz; it does not use 8000 Hz.";
}

// Mouse and pen: a press on a point drags it; a press elsewhere in a column places the chosen
// ear's point there. Touch is handled by the touch events below.
function pointerDown(event) {
  if (event.pointerType === "touch" || event.button !== 0) return;
  const x = event.offsetX;
  const y = event.offsetY;
  let target = markerAt(x, y, 14);
  if (!target && nearestColumn(x) >= carried) {
    say(notCarriedWords());
    return;
  }
  remember("");
  if (!target) {
    target = { ear: editEar, index: nearestColumn(x) };
    setLevel(target.ear, target.index, snap(audiogram.posToVal(y, "y")));
  }
  selectPoint(target.ear, target.index);
  dragging = { ...target, pointerId: event.pointerId, startY: y, startLevel: model[target.ear][target.index] };
  audiogram.over.setPointerCapture(event.pointerId);
  event.preventDefault();
}

function pointerMove(event) {
  if (!dragging || event.pointerId !== dragging.pointerId) return;
  setLevel(dragging.ear, dragging.index, draggedLevel(dragging, event.offsetY));
}

function pointerUp(event) {
  if (!dragging || event.pointerId !== dragging.pointerId) return;
  dragging = null;
  showSelection();
  say(pointWords(keyFocus.ear, keyFocus.index));
}

// Touch: a tap selects a point and never moves one; a point moves only when a drag starts on it.
// A touch that starts anywhere else is the browser's, so that the page scrolls and zooms over the
// chart as it does elsewhere.
const dragStart = 6; // CSS pixels a finger moves on a point before the point follows it
let touchPress = null; // { id, x, y, hit, dragging, startY, startLevel }

function touchPoint(touch) {
  const rect = audiogram.over.getBoundingClientRect();
  return { x: touch.clientX - rect.left, y: touch.clientY - rect.top };
}
const ownTouch = (event) => touchPress && [...event.changedTouches].find((t) => t.identifier === touchPress.id);

function touchStart(event) {
  if (event.touches.length !== 1) { // a second finger: a pinch, the browser's
    if (touchPress && !touchPress.dragging) touchPress = null;
    return;
  }
  const touch = event.changedTouches[0];
  const { x, y } = touchPoint(touch);
  const hit = markerAt(x, y, 24);
  touchPress = { id: touch.identifier, x, y, hit, dragging: false, startY: y,
                 startLevel: hit ? model[hit.ear][hit.index] : null };
  // Only a press on a point is kept from the browser: it may become that point's drag.
  if (hit) event.preventDefault();
}

function touchMove(event) {
  const touch = ownTouch(event);
  if (!touch) return;
  const { x, y } = touchPoint(touch);
  if (!touchPress.hit) {
    if (Math.hypot(x - touchPress.x, y - touchPress.y) > dragStart) touchPress = null; // a scroll
    return;
  }
  event.preventDefault();
  if (!touchPress.dragging) {
    if (Math.abs(y - touchPress.y) < dragStart) return;
    remember("");
    touchPress.dragging = true;
    selectPoint(touchPress.hit.ear, touchPress.hit.index);
  }
  setLevel(touchPress.hit.ear, touchPress.hit.index, draggedLevel(touchPress, y));
}

function touchEnd(event) {
  const touch = ownTouch(event);
  if (!touch) return;
  const press = touchPress;
  touchPress = null;
  if (event.type === "touchcancel") return;
  if (press.hit) event.preventDefault(); // no mouse events made up from it
  let target = press.hit;
  if (!target) {
    const index = nearestColumn(press.x);
    if (index >= carried) {
      say(notCarriedWords());
      return;
    }
    target = { ear: editEar, index };
  }
  selectPoint(target.ear, target.index);
  say(press.dragging ? pointWords(target.ear, target.index)
    : `Selected ${pointWords(target.ear, target.index)}. Drag the point, or use the table, to change it.`);
}

// Keys on the chart: Left and Right step through the frequencies, Home and End go to the lowest
// and highest (250 and 4000 Hz); Up and Down move the point by 5 dB, Page Up and Page Down by
// 10 dB, up on the chart being better hearing (fewer dB HL); R and L choose the ear.
const levelKeys = { ArrowUp: -step, ArrowDown: step, PageUp: -2 * step, PageDown: 2 * step };
function chartKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey) return;
  const k = { ...keyFocus };
  if (event.key === "ArrowLeft") k.index = Math.max(0, k.index - 1);
  else if (event.key === "ArrowRight") k.index = Math.min(carried - 1, k.index + 1);
  else if (event.key === "Home") k.index = 0;
  else if (event.key === "End") k.index = carried - 1;
  else if (event.key === "r" || event.key === "R") k.ear = "right";
  else if (event.key === "l" || event.key === "L") k.ear = "left";
  else if (!Object.hasOwn(levelKeys, event.key)) return;
  event.preventDefault();
  if (Object.hasOwn(levelKeys, event.key)) {
    const now = model[k.ear][k.index];
    remember("");
    setLevel(k.ear, k.index, now === null ? 0 : clamp(now + levelKeys[event.key]));
  }
  selectPoint(k.ear, k.index);
  say(pointWords(k.ear, k.index));
}

// For tests and assistive tools: where a point of the chart is drawn, in page coordinates.
window.velomarAudiogram = {
  // The levels the chart draws (null where a field holds no usable level).
  levels() {
    return { right: model.right.slice(), left: model.left.slice() };
  },
  // The charts' axis fonts and the left ear's dash pattern, in the device pixels they are drawn in.
  drawing() {
    return { fonts: audiogram.axes.map((a) => a.font), leftDash: audiogram.series[2].dash };
  },
  // The tick texts the charts draw, as uPlot last computed them.
  axisLabels() {
    return [audiogram, fitChart].filter(Boolean).flatMap((u) => u.axes.flatMap((a) => a._values || []));
  },
  pointPosition(ear, hz, level) {
    const rect = audiogram.over.getBoundingClientRect();
    const index = frequencies.indexOf(hz);
    const value = level === undefined ? model[ear][index] : level;
    return { x: rect.left + audiogram.valToPos(hz, "x"), y: rect.top + audiogram.valToPos(value, "y") };
  },
};

