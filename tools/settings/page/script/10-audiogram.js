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
  if (document.activeElement === $("audiogram-chart") && model[keyFocus.ear][keyFocus.index] !== null) {
    const x = u.valToPos(frequencies[keyFocus.index], "x", true);
    const y = u.valToPos(model[keyFocus.ear][keyFocus.index], "y", true);
    ctx.strokeStyle = "#1a1a1a";
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.setLineDash([3 * devicePixelRatio, 3 * devicePixelRatio]);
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
}

function nearestColumn(x) {
  let best = 0;
  for (let i = 1; i < frequencies.length; i++)
    if (Math.abs(audiogram.valToPos(frequencies[i], "x") - x) <
        Math.abs(audiogram.valToPos(frequencies[best], "x") - x)) best = i;
  return best;
}

function markerAt(x, y) {
  let found = null;
  let bestDistance = 14;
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

function pointerDown(event) {
  const x = event.offsetX;
  const y = event.offsetY;
  let target = markerAt(x, y);
  if (!target) {
    const index = nearestColumn(x);
    if (index >= carried) {
      say("8000 Hz is not part of Velomar's profile.");
      return;
    }
    target = { ear: editEar, index };
  }
  remember("");
  dragging = target;
  audiogram.over.setPointerCapture(event.pointerId);
  setLevel(target.ear, target.index, snap(audiogram.posToVal(y, "y")));
  event.preventDefault();
}

function pointerMove(event) {
  if (!dragging) return;
  setLevel(dragging.ear, dragging.index, snap(audiogram.posToVal(event.offsetY, "y")));
}

function pointerUp() {
  if (!dragging) return;
  const { ear, index } = dragging;
  dragging = null;
  keyFocus = { ear, index };
  say(`${earNames[ear]}, ${frequencies[index]} Hz: ${model[ear][index]} dB HL`);
}

function chartKey(event) {
  const k = keyFocus;
  let handled = true;
  if (event.key === "ArrowLeft") k.index = Math.max(0, k.index - 1);
  else if (event.key === "ArrowRight") k.index = Math.min(carried - 1, k.index + 1);
  else if (event.key === "ArrowUp" || event.key === "ArrowDown") {
    const now = model[k.ear][k.index];
    remember("");
    setLevel(k.ear, k.index, now === null ? 0 : clamp(now + (event.key === "ArrowUp" ? -step : step)));
  }
  else if (event.key === "r" || event.key === "R") k.ear = "right";
  else if (event.key === "l" || event.key === "L") k.ear = "left";
  else handled = false;
  if (!handled) return;
  event.preventDefault();
  audiogram.redraw(false);
  const level = model[k.ear][k.index];
  say(`${earNames[k.ear]}, ${frequencies[k.index]} Hz: ${level === null ? "no usable level" : level + " dB HL"}`);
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

