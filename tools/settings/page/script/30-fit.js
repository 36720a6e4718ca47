// The fit.
let fitChart = null;
let fitInFlight = false;
let fitWanted = false;
const inputLevels = ["-60", "-40", "-20"];
const bandLabel = (hz) => (hz >= 1000 ? hz / 1000 + " kHz" : hz + " Hz");

// The clips of Listen belong to the profile they were made with.
let listenedProfile = "";
function markStaleClips() {
  const stale = !$("players").hidden && JSON.stringify(profile()) !== listenedProfile;
  $("clip-stale").textContent = stale
    ? "The profile changed since these were made: press “Prepare before and after” to hear it."
    : "";
}

// The levels the fit waits for, in words: "" when every field is usable.
function refusedWords() {
  return refusedProblems().map(([, p]) => `${p.where}: ${p.words}`).join("; ");
}

async function requestFit() {
  markStaleClips();
  const refused = refusedWords();
  $("fit-pending").textContent = refused
    ? `The fit below is of the last usable levels; it waits for these fields: ${refused}.` : "";
  $("fit-section").classList.toggle("waiting", refused !== "");
  if (refused) return;
  if (fitInFlight) { fitWanted = true; return; }
  fitInFlight = true;
  try {
    do {
      fitWanted = false;
      if (refusedWords()) break;
      const fit = await call("POST", "/api/fit", profile());
      if (!fitWanted && !refusedWords()) showFit(fit);
    } while (fitWanted);
  } catch (error) {
    warn("The fit could not be computed: " + error.message);
  } finally {
    fitInFlight = false;
  }
}

function fitData(fit) {
  const bands = fit.channels.find((c) => c.ear === fitEar).bands;
  const other = fit.channels.find((c) => c.ear !== fitEar).bands;
  return [
    bands.map((b) => b.hz),
    bands.map((b) => b.gainDb),
    other.map((b) => b.gainDb),
    ...inputLevels.map((l) => bands.map((b) => b.measuredGainDb[l])),
  ];
}

function drawFitMarkers(u) {
  if (!latestFit) return;
  const bands = latestFit.channels.find((c) => c.ear === fitEar).bands;
  const ctx = u.ctx;
  const r = 5 * devicePixelRatio;
  ctx.save();
  ctx.setLineDash([]);
  ctx.lineWidth = 2 * devicePixelRatio;
  ctx.strokeStyle = colours[fitEar];
  bands.forEach((b) => {
    ctx.beginPath();
    ctx.arc(u.valToPos(b.hz, "x", true), u.valToPos(b.gainDb, "y", true), r, 0, 2 * Math.PI);
    ctx.fillStyle = b.measured || b.estimatedFromAge ? colours[fitEar] : "#fff";
    ctx.fill();
    ctx.stroke();
  });
  ctx.restore();
}

function makeFitChart(fit) {
  const box = $("fit-chart");
  const width = box.clientWidth || 480;
  const fonts = chartFonts();
  const gains = fitData(fit).slice(1).flat();
  const top = Math.max(10, Math.ceil(Math.max(...gains) / 5) * 5 + 5);
  const bottom = Math.min(-5, Math.floor(Math.min(...gains) / 5) * 5 - 5);
  const earLabel = (ear) => (ear === "right" ? "right ear" : "left ear");
  const other = fitEar === "right" ? "left" : "right";
  const options = {
    width,
    height: Math.round(Math.max(160, Math.min(420, Math.max(260, width * 0.55), innerHeight * 0.8))),
    cursor: { drag: { x: false, y: false } },
    legend: { live: false },
    scales: {
      x: { time: false, distr: 3, log: 2, range: [62.5 / Math.SQRT2, 16000 * Math.SQRT2] },
      y: { range: [bottom, top] },
    },
    axes: [
      {
        label: "Band (Hz)",
        splits: () => fit.channels[0].bands.map((b) => b.hz),
        values: tickText(hzLabel),
        grid: { stroke: "#d0d0d0", width: 1 },
        ...fonts, size: fonts.size,
      },
      { label: "Gain (dB)", grid: { stroke: "#d0d0d0", width: 1 }, ...fonts, size: fonts.size * 1.2,
        values: tickText(String) },
    ],
    series: [
      { label: "Band", value: (u, v) => (v == null ? "" : bandLabel(v)) },
      { label: `Prescribed, ${earLabel(fitEar)}`, stroke: colours[fitEar], width: 3, points: { show: false },
        value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
      { label: `Prescribed, ${earLabel(other)}`, stroke: colours[other], width: 1.5, dash: dashed([2, 4]),
        points: { show: false }, value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
      { label: `Measured, ${earLabel(fitEar)}, at −60 dBFS`, stroke: "#2e7d32", width: 2, dash: dashed([10, 4]),
        value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
      { label: "at −40 dBFS", stroke: "#6a1b9a", width: 2, dash: dashed([4, 4]),
        value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
      { label: "at −20 dBFS", stroke: "#e65100", width: 2, dash: dashed([1, 3]),
        value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
    ],
    hooks: { draw: [drawFitMarkers] },
  };
  if (fitChart) fitChart.destroy();
  fitChart = new uPlot(options, fitData(fit), box);
}

const signed = (v) => (Math.abs(v) >= 0.005 && v > 0 ? "+" : "") + fmt(v, 2);
const listWords = (words) => (words.length < 2 ? words.join("") : `${words.slice(0, -1).join(", ")} and ${words[words.length - 1]}`);
const quiet = "-60";

// What the hollow points are, in what is true of the fit shown: an unmeasured band is prescribed
// 0 dB, yet its measured gain is the overlap of the bands beside it, which need not be 0 dB.
function fitCaption(fit) {
  const bands = fit.channels.find((c) => c.ear === fitEar).bands;
  const notes = [];
  if (fit.profile.form === "audiogram") {
    const open = bands.filter((b) => !b.measured);
    const most = open.reduce((a, b) => (Math.abs(b.measuredGainDb[quiet]) > Math.abs(a.measuredGainDb[quiet]) ? b : a));
    notes.push(`Hollow points: bands the profile holds no level for (${listWords(open.map((b) => bandLabel(b.hz)))}). ` +
      "Velomar prescribes them 0 dB; " + (Math.abs(most.measuredGainDb[quiet]) < 0.05
        ? "their measured gain is 0 dB too."
        : "their measured gain is what the bands beside them pass, which overlap them " +
          `(${bandLabel(most.hz)}: ${signed(most.measuredGainDb[quiet])} dB for quiet sounds).`));
  } else {
    notes.push("Every band's hearing level is estimated from the age.");
  }
  const same = (a, b) => bands.every((x) => Math.abs(x.measuredGainDb[a] - x.measuredGainDb[b]) < 0.05);
  if (same("-60", "-40")) notes.push("The −60 and −40 dBFS curves coincide: both sounds lie below the compressor's threshold.");
  return notes.join(" ");
}

// Why a band's measured gain is not its prescribed one, shown at the band where they differ most.
function fitReason(fit) {
  const bands = fit.channels.find((c) => c.ear === fitEar).bands;
  const judged = bands.filter((b) => b.measured || b.estimatedFromAge);
  if (judged.length === 0) return "";
  const gap = (b) => b.measuredGainDb[quiet] - b.gainDb;
  const most = judged.reduce((a, b) => (Math.abs(gap(b)) > Math.abs(gap(a)) ? b : a));
  if (Math.abs(gap(most)) < 1)
    return "The measured gains for quiet sounds lie within 1 dB of the prescribed ones.";
  const at = bands.indexOf(most);
  const beside = [bands[at - 1], bands[at + 1]].filter(Boolean)
    .map((b) => `${bandLabel(b.hz)} (${signed(b.gainDb)} dB)`);
  return "Why measured and prescribed gains differ: Velomar's neighbouring bands overlap, so a " +
    "sound at one band's centre also passes through the bands beside it, and what they pass adds " +
    `to its own. At ${bandLabel(most.hz)} the ${fitEar} ear's prescription is ${signed(most.gainDb)} dB, ` +
    `but the gain measured there for quiet sounds is ${signed(most.measuredGainDb[quiet])} dB: the ` +
    `${beside.length === 1 ? "band" : "bands"} beside it, at ${listWords(beside)}, pass the sound too.`;
}

function fitTable(channel) {
  const ear = channel.ear;
  const wrap = document.createElement("div");
  wrap.className = "table-wrap";
  wrap.tabIndex = 0;
  wrap.setAttribute("role", "region");
  wrap.setAttribute("aria-labelledby", `fit-caption-${ear}`);
  const rows = channel.bands.map((b) => {
    const level = b.measured || b.estimatedFromAge
      ? `<td data-value="${b.levelDbHl}">${fmt(b.levelDbHl, 1)}${b.estimatedFromAge ? " (from age)" : ""}</td>`
      : `<td class="not-measured">no level</td>`;
    const measured = inputLevels.map((l) => `<td id="fit-${ear}-${b.hz}-at${l}" data-value="${b.measuredGainDb[l]}">${fmt(b.measuredGainDb[l], 2)}</td>`).join("");
    return `<tr><th scope="row">${bandLabel(b.hz)}</th>${level}` +
      `<td id="fit-${ear}-${b.hz}-gain" data-value="${b.gainDb}">${fmt(b.gainDb, 2)}</td>` +
      `<td data-value="${b.ratio}">${b.ratio.toFixed(3)}${b.ratio < 1 ? " (expands)" : ""}</td>${measured}</tr>`;
  }).join("");
  wrap.innerHTML = `<table id="fit-table-${ear}"><caption id="fit-caption-${ear}">${earNames[ear]} (channel ${channel.channel})</caption>
    <thead><tr><th scope="col">Band</th><th scope="col">Hearing level (dB HL)</th><th scope="col">Prescribed gain (dB)</th>
    <th scope="col">Ratio</th><th scope="col">Measured gain at −60 dBFS (dB)</th><th scope="col">at −40 dBFS</th><th scope="col">at −20 dBFS</th></tr></thead>
    <tbody>${rows}</tbody></table>`;
  return wrap;
}

function showFit(fit) {
  latestFit = fit;
  // Warnings about the fields stand beside them and are said once typing pauses; the alert is
  // for what the fields do not show, and is written only when it changes, so as not to interrupt.
  if ($("alert").textContent !== installedProblem) warn(installedProblem);
  makeFitChart(fit);
  $("fit-caption").textContent = fitCaption(fit);
  $("fit-why").textContent = fitReason(fit);
  const tables = $("fit-tables");
  tables.replaceChildren(...["right", "left"].map((ear) => fitTable(fit.channels.find((c) => c.ear === ear))));
  tables.dataset.profile = JSON.stringify(fit.profile);
}

