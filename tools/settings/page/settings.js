"use strict";
// The settings page: the audiogram (chart and table), the fit the effect gives for it, Listen
// and Save. Every request carries the run's token in its header.
(() => {
  const token = new URLSearchParams(location.search).get("token") || "";
  const frequencies = [250, 500, 1000, 2000, 4000, 8000];
  const carried = 5; // the profile holds 250 to 4000 Hz
  const lowest = -10;
  const highest = 120;
  const step = 5;
  const earNames = { right: "Right ear", left: "Left ear" };
  const colours = { right: "#c8102e", left: "#0046ad" };

  const model = {
    form: "audiogram",
    right: [0, 0, 0, 0, 0],
    left: [0, 0, 0, 0, 0],
    age: 65,
  };
  let editEar = "right";
  let fitEar = "right";
  let latestFit = null;
  let savedProfile = "";
  let installedProblem = ""; // why the saved profile cannot be used, until a new one is saved
  const $ = (id) => document.getElementById(id);

  function say(text) {
    $("status").textContent = text;
  }
  function warn(text) {
    $("alert").textContent = text;
  }

  async function call(method, path, body, isForm) {
    const headers = { "X-Velomar-Token": token };
    const options = { method, headers };
    if (body !== undefined) {
      options.body = isForm ? body : JSON.stringify(body);
      if (!isForm) headers["Content-Type"] = "application/json";
    }
    const response = await fetch(path, options);
    const type = response.headers.get("Content-Type") || "";
    if (!response.ok) {
      let message = response.status + " " + response.statusText;
      if (type.startsWith("application/json")) message = (await response.json()).error;
      throw new Error(message);
    }
    return type.startsWith("application/json") ? response.json() : response.blob();
  }

  function profile() {
    return model.form === "age"
      ? { form: "age", age: model.age }
      : { form: "audiogram", left: model.left.slice(), right: model.right.slice() };
  }

  const clamp = (v) => Math.min(highest, Math.max(lowest, v));
  const snap = (v) => clamp(Math.round(v / step) * step);
  const fmt = (v, digits) => (Object.is(v, -0) ? 0 : v).toFixed(digits).replace("-", "\u2212");

  // ---------- audiogram chart ----------
  const hzLabel = (hz) => (hz >= 1000 ? hz / 1000 + "k" : String(hz));
  let audiogram = null;
  let dragging = null;
  let keyFocus = { ear: "right", index: 3 };

  function chartHeight(width) {
    // One octave as wide as 20 dB is tall, as audiograms are drawn.
    return Math.round(Math.min(560, Math.max(300, width * 1.05)));
  }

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
    if (document.activeElement === $("audiogram-chart")) {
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
    const options = {
      width,
      height: chartHeight(width),
      legend: { show: false },
      cursor: { drag: { x: false, y: false }, points: { show: false }, x: false, y: false },
      scales: {
        x: { time: false, distr: 3, log: 2, range: [250 / Math.SQRT2, 8000 * Math.SQRT2] },
        y: { dir: -1, range: [lowest - 5, highest + 5] },
      },
      axes: [
        {
          side: 0,
          label: "Frequency (Hz)",
          splits: () => frequencies,
          values: (u, splits) => splits.map(hzLabel),
          grid: { stroke: "#c8c8c8", width: 1 },
        },
        {
          label: "Hearing level (dB HL)",
          splits: () => Array.from({ length: 14 }, (_, i) => lowest + 10 * i),
          values: (u, splits) => splits.map(String),
          grid: { stroke: "#c8c8c8", width: 1 },
          size: 60,
        },
      ],
      series: [
        {},
        { label: "Right ear", stroke: colours.right, width: 2, points: { show: false } },
        { label: "Left ear", stroke: colours.left, width: 2, dash: [8, 5], points: { show: false } },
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
    else if (event.key === "ArrowUp") setLevel(k.ear, k.index, clamp(model[k.ear][k.index] - step));
    else if (event.key === "ArrowDown") setLevel(k.ear, k.index, clamp(model[k.ear][k.index] + step));
    else if (event.key === "r" || event.key === "R") k.ear = "right";
    else if (event.key === "l" || event.key === "L") k.ear = "left";
    else handled = false;
    if (!handled) return;
    event.preventDefault();
    audiogram.redraw(false);
    say(`${earNames[k.ear]}, ${frequencies[k.index]} Hz: ${model[k.ear][k.index]} dB HL`);
  }

  // For tests and assistive tools: where a point of the chart is drawn, in page coordinates.
  window.velomarAudiogram = {
    pointPosition(ear, hz, level) {
      const rect = audiogram.over.getBoundingClientRect();
      const index = frequencies.indexOf(hz);
      const value = level === undefined ? model[ear][index] : level;
      return { x: rect.left + audiogram.valToPos(hz, "x"), y: rect.top + audiogram.valToPos(value, "y") };
    },
  };

  // ---------- the table of levels ----------
  function buildTable() {
    const body = $("levels-table").tBodies[0];
    for (const ear of ["right", "left"]) {
      const row = body.insertRow();
      row.className = ear;
      const head = document.createElement("th");
      head.scope = "row";
      head.innerHTML = `<span class="mark ${ear}">${ear === "right" ? "O" : "X"}</span> ${earNames[ear]}`;
      row.appendChild(head);
      frequencies.forEach((hz, i) => {
        const cell = row.insertCell();
        if (i >= carried) {
          cell.className = "not-measured";
          cell.textContent = "not measured";
          return;
        }
        const input = document.createElement("input");
        input.type = "number";
        input.min = lowest;
        input.max = highest;
        input.step = step;
        input.id = `level-${ear}-${hz}`;
        input.setAttribute("aria-label", `${earNames[ear]}, ${hz} Hz, dB HL`);
        input.addEventListener("input", () => {
          // The server judges the level by the profile's limits and says what it makes of it.
          const value = input.valueAsNumber;
          const valid = Number.isFinite(value);
          input.setAttribute("aria-invalid", String(!valid));
          if (!valid) {
            warn(`${earNames[ear]} at ${hz} Hz: enter a level in dB HL.`);
            return;
          }
          warn("");
          setLevel(ear, i, value, input);
        });
        cell.appendChild(input);
      });
    }
  }

  function showLevels(except) {
    for (const ear of ["right", "left"])
      for (let i = 0; i < carried; i++) {
        const input = $(`level-${ear}-${frequencies[i]}`);
        if (input !== except) {
          input.value = model[ear][i];
          input.setAttribute("aria-invalid", "false");
        }
      }
  }

  function setLevel(ear, index, value, fromInput) {
    if (model[ear][index] === value && !fromInput) return;
    model[ear][index] = value;
    showLevels(fromInput);
    audiogram.setData(audiogramData());
    requestFit();
  }

  // ---------- the fit ----------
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

  async function requestFit() {
    markStaleClips();
    if (fitInFlight) { fitWanted = true; return; }
    fitInFlight = true;
    try {
      do {
        fitWanted = false;
        const fit = await call("POST", "/api/fit", profile());
        if (!fitWanted) showFit(fit);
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
    const gains = fitData(fit).slice(1).flat();
    const top = Math.max(10, Math.ceil(Math.max(...gains) / 5) * 5 + 5);
    const bottom = Math.min(-5, Math.floor(Math.min(...gains) / 5) * 5 - 5);
    const earLabel = (ear) => (ear === "right" ? "right ear" : "left ear");
    const other = fitEar === "right" ? "left" : "right";
    const options = {
      width,
      height: Math.round(Math.min(420, Math.max(260, width * 0.55))),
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
          values: (u, splits) => splits.map((hz) => (hz >= 1000 ? hz / 1000 + "k" : String(hz))),
          grid: { stroke: "#d0d0d0", width: 1 },
        },
        { label: "Gain (dB)", grid: { stroke: "#d0d0d0", width: 1 }, size: 56 },
      ],
      series: [
        { label: "Band", value: (u, v) => (v == null ? "" : bandLabel(v)) },
        { label: `Prescribed, ${earLabel(fitEar)}`, stroke: colours[fitEar], width: 3, points: { show: false },
          value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
        { label: `Prescribed, ${earLabel(other)}`, stroke: colours[other], width: 1.5, dash: [2, 4],
          points: { show: false }, value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
        { label: `Measured, ${earLabel(fitEar)}, at −60 dBFS`, stroke: "#2e7d32", width: 2, dash: [10, 4],
          value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
        { label: "at −40 dBFS", stroke: "#6a1b9a", width: 2, dash: [4, 4],
          value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
        { label: "at −20 dBFS", stroke: "#e65100", width: 2, dash: [1, 3],
          value: (u, v) => (v == null ? "" : fmt(v, 1) + " dB") },
      ],
      hooks: { draw: [drawFitMarkers] },
    };
    if (fitChart) fitChart.destroy();
    fitChart = new uPlot(options, fitData(fit), box);
  }

  function coincideNote(fit) {
    const bands = fit.channels.find((c) => c.ear === fitEar).bands;
    const same = (a, b) => bands.every((x) => Math.abs(x.measuredGainDb[a] - x.measuredGainDb[b]) < 0.05);
    const notes = fit.profile.form === "audiogram"
      ? ["Hollow points: bands the audiogram does not measure (their gain stays 0 dB)."]
      : ["Every band's hearing level is estimated from the age."];
    if (same("-60", "-40")) notes.push("The −60 and −40 dBFS curves coincide: both sounds lie below the compressor's threshold.");
    return notes.join(" ");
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
        : `<td class="not-measured">not measured</td>`;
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
    warn([installedProblem, ...fit.warnings].filter(Boolean).join(" "));
    makeFitChart(fit);
    $("fit-caption").textContent = coincideNote(fit);
    const tables = $("fit-tables");
    tables.replaceChildren(...["right", "left"].map((ear) => fitTable(fit.channels.find((c) => c.ear === ear))));
    tables.dataset.profile = JSON.stringify(fit.profile);
  }

  // ---------- form, Listen, Save ----------
  function showForm() {
    const age = model.form === "age";
    $("audiogram-panel").hidden = age;
    $("age-panel").hidden = !age;
    document.querySelector(`input[name=form][value=${model.form}]`).checked = true;
    $("age").value = model.age;
  }

  function clipFacts(reply) {
    const channels = reply.channels === 1 ? "1 channel" : `${reply.channels} channels`;
    return `${reply.seconds.toFixed(1)} s, ${channels} at ${reply.sampleRate} Hz, through the effect with the profile on screen.`;
  }

  const players = { before: null, after: null };
  function play(which) {
    const now = players[which];
    const other = players[which === "before" ? "after" : "before"];
    const wasPlaying = !now.paused || !other.paused;
    if (!other.paused || other.currentTime > 0) now.currentTime = other.currentTime;
    other.pause();
    now.play();
    $("play-before").setAttribute("aria-pressed", String(which === "before"));
    $("play-after").setAttribute("aria-pressed", String(which === "after"));
    say(`Playing ${which === "before" ? "before" : "after Velomar"}${wasPlaying ? ", at the same place" : ""}.`);
  }

  async function listen() {
    const button = $("listen-button");
    const form = new FormData();
    form.append("profile", new Blob([JSON.stringify(profile())], { type: "application/json" }), "profile.json");
    if (document.querySelector("input[name=clip]:checked").value === "file") {
      const file = $("clip-file").files[0];
      if (!file) { warn("Choose a sound file first, or listen to the example."); return; }
      form.append("audio", file, "clip");
    }
    button.disabled = true;
    warn("");
    say("Rendering before and after …");
    const rendered = JSON.stringify(profile());
    try {
      const reply = await call("POST", "/api/listen", form, true);
      const [before, after] = await Promise.all([
        call("GET", `/api/clips/${reply.clip}/before.wav`),
        call("GET", `/api/clips/${reply.clip}/after.wav`),
      ]);
      for (const [which, blob] of [["before", before], ["after", after]]) {
        const audio = players[which];
        audio.pause();
        if (audio.src) URL.revokeObjectURL(audio.src);
        audio.src = URL.createObjectURL(blob);
        audio.dataset.clip = `/api/clips/${reply.clip}/${which}.wav`;
        audio.dataset.frames = reply.frames;
        audio.dataset.sampleRate = reply.sampleRate;
      }
      $("clip-facts").textContent = clipFacts(reply);
      $("players").hidden = false;
      listenedProfile = rendered;
      markStaleClips();
      say("Before and after are ready: press Before or After.");
    } catch (error) {
      warn("Listen failed: " + error.message);
      say("");
    } finally {
      button.disabled = false;
    }
  }

  async function save() {
    const button = $("save-button");
    button.disabled = true;
    warn("");
    $("save-result").textContent = "Saving …";
    try {
      const reply = await call("POST", "/api/profile", profile());
      savedProfile = JSON.stringify(profile());
      installedProblem = "";
      const kept = reply.backup ? ` The earlier file, not written by Velomar, is kept as ${reply.backup}.` : "";
      const text = `Saved to ${reply.path}. ${reply.uses}${kept}`;
      $("save-result").textContent = text;
      say(text);
    } catch (error) {
      $("save-result").textContent = "Not saved.";
      warn("Save failed: " + error.message);
    } finally {
      button.disabled = false;
    }
  }

  function applyProfile(p) {
    if (p.form === "audiogram") {
      model.form = "audiogram";
      model.left = p.left.map(Number);
      model.right = p.right.map(Number);
    } else if (p.form === "age") {
      model.form = "age";
      model.age = p.age;
    }
  }

  function resizeCharts() {
    const a = $("audiogram-chart");
    if (audiogram && a.clientWidth > 0) audiogram.setSize({ width: a.clientWidth, height: chartHeight(a.clientWidth) });
    if (latestFit && $("fit-chart").clientWidth > 0) makeFitChart(latestFit);
  }

  // ---------- Windows: devices and status ----------

  function showWindows(windows) {
    const area = $("devices");
    area.textContent = "";
    if (windows.devices.length === 0) {
      const p = document.createElement("p");
      p.textContent = "This computer has no playback devices.";
      area.append(p);
    }
    const list = document.createElement("ul");
    list.className = "devices";
    for (const device of windows.devices) {
      const item = document.createElement("li");
      const label = document.createElement("label");
      const toggle = document.createElement("input");
      toggle.type = "checkbox";
      toggle.setAttribute("role", "switch");
      toggle.checked = device.attached;
      toggle.dataset.id = device.id;
      toggle.disabled = !device.active && !device.attached;
      toggle.addEventListener("change", () => changeAttachment(device, toggle));
      label.append(toggle, " Velomar on " + (device.name || device.id));
      const facts = [device.state];
      if (device.default) facts.push("default");
      if (device.attachmentLost)
        facts.push("attachment lost: Windows or the driver replaced the effect; switch it on again");
      if (device.enhancementsDisabled)
        facts.push(device.attached
          ? "enhancements off: the effect does not run; switch it off and on again"
          : "enhancements off");
      const note = document.createElement("span");
      note.className = "note";
      note.textContent = " (" + facts.join(", ") + ")";
      item.append(label, note);
      list.append(item);
    }
    area.append(list);
    const lines = $("status-lines");
    lines.textContent = "";
    for (const line of windows.status.lines) {
      const li = document.createElement("li");
      li.textContent = line;
      lines.append(li);
    }
  }

  async function changeAttachment(device, toggle) {
    const attach = toggle.checked;
    $("devices-result").textContent = (attach ? "Attaching to " : "Detaching from ") + (device.name || device.id) + " \u2026";
    try {
      const reply = await call("POST", "/api/attachment", { id: device.id, attach });
      $("devices-result").textContent = reply.message;
      $("elevate-area").hidden = !reply.elevationNeeded;
      showWindows(reply.windows);
    } catch (error) {
      toggle.checked = !attach;
      $("devices-result").textContent = (attach ? "Attaching" : "Detaching") + " failed: " + error.message;
    }
  }

  async function elevate() {
    try {
      const reply = await call("POST", "/api/elevate", {});
      $("devices-result").textContent = reply.message;
    } catch (error) {
      $("devices-result").textContent = "Could not open the page as administrator: " + error.message;
    }
  }

  async function start() {
    buildTable();
    players.before = $("audio-before");
    players.after = $("audio-after");
    // Playing one with its own controls pauses the other, so that only one is heard.
    for (const [a, b] of [[players.before, players.after], [players.after, players.before]])
      a.addEventListener("play", () => { if (!b.paused) b.pause(); });
    let state;
    try {
      state = await call("GET", "/api/state");
    } catch (error) {
      warn("This page cannot reach velomar ui: " + error.message +
        ". Start it again and open the address it prints.");
      return;
    }
    applyProfile(state.installed.profile);
    savedProfile = JSON.stringify(profile());
    // Leaving with changes not saved asks first, so that a listener's work is not lost.
    window.addEventListener("beforeunload", (event) => {
      if (JSON.stringify(profile()) !== savedProfile) event.preventDefault();
    });
    if (state.platform === "windows") {
      // velomar.exe reads WAV files only.
      $("clip-file").accept = ".wav,audio/wav,audio/x-wav";
      $("clip-file-label").textContent = "Sound file (WAV; up to about five minutes)";
    }
    if (state.windows) {
      $("devices-section").hidden = false;
      showWindows(state.windows);
      $("elevate-button").addEventListener("click", elevate);
    }
    if (state.installed.problem) {
      installedProblem = "Your saved profile cannot be read: " + state.installed.problem;
      warn(installedProblem);
    }
    showForm();
    makeAudiogram();
    showLevels();
    const chart = $("audiogram-chart");
    chart.addEventListener("keydown", chartKey);
    chart.addEventListener("focus", () => audiogram.redraw(false));
    chart.addEventListener("blur", () => audiogram.redraw(false));

    document.querySelectorAll("input[name=form]").forEach((r) => r.addEventListener("change", () => {
      model.form = r.value;
      showForm();
      if (model.form === "audiogram") resizeCharts();
      requestFit();
    }));
    document.querySelectorAll("input[name=ear]").forEach((r) => r.addEventListener("change", () => {
      editEar = r.value;
      keyFocus.ear = r.value;
      audiogram.redraw(false);
    }));
    document.querySelectorAll("input[name=fit-ear]").forEach((r) => r.addEventListener("change", () => {
      fitEar = r.value;
      if (latestFit) showFit(latestFit);
    }));
    document.querySelectorAll("input[name=clip]").forEach((r) => r.addEventListener("change", () => {
      $("clip-file").disabled = r.value !== "file" || !r.checked;
    }));
    $("age").addEventListener("input", () => {
      const age = $("age").valueAsNumber;
      const valid = Number.isInteger(age);
      $("age").setAttribute("aria-invalid", String(!valid));
      if (!valid) { warn("Enter an age in whole years."); return; }
      model.age = age;
      requestFit();
    });
    $("listen-button").addEventListener("click", listen);
    $("save-button").addEventListener("click", save);
    $("play-before").addEventListener("click", () => play("before"));
    $("play-after").addEventListener("click", () => play("after"));
    $("pause").addEventListener("click", () => { players.before.pause(); players.after.pause(); });
    new ResizeObserver(() => resizeCharts()).observe($("main"));
    say(`Profile: ${state.installed.profile.form === "none" ? "none saved yet" : "your saved profile"} (${state.installed.path}).`);
    await requestFit();
    document.body.dataset.ready = "true";
  }

  start();
})();
