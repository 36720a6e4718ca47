// Builds the page from the installed profile and the platform's state, and wires every control.
async function start() {
  buildTable();
  players.before = $("audio-before");
  players.after = $("audio-after");
  // Playing one with its own controls pauses the other, so that only one is heard.
  for (const [a, b] of [[players.before, players.after], [players.after, players.before]])
    a.addEventListener("play", () => { if (!b.paused) b.pause(); });
  followPlayer("before");
  followPlayer("after");
  let state;
  try {
    state = await call("GET", "/api/state");
  } catch (error) {
    warn(error.message);
    return;
  }
  limits = state.limits;
  watchClosing();
  showProfile({ form: "audiogram", left: model.left, right: model.right });
  $("age").value = String(model.age);
  showProfile(state.installed.profile);
  readFields();
  const installedForm = state.installed.profile.form;
  savedProfile = installedForm === "none" ? JSON.stringify({ form: "none" }) : JSON.stringify(profile());
  // Leaving with changes not saved asks first, so that a listener's work is not lost; a page
  // that goes while trying puts the saved profile back.
  window.addEventListener("beforeunload", (event) => {
    if (markUnsaved()) event.preventDefault();
  });
  window.addEventListener("pagehide", endTrialWithPage);
  window.addEventListener("pageshow", (event) => { if (event.persisted) endTrying(""); });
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
  markUnsaved();
  const chart = $("audiogram-chart");
  chart.addEventListener("keydown", chartKey);
  chart.addEventListener("focus", () => audiogram.redraw(false));
  chart.addEventListener("blur", () => audiogram.redraw(false));

  document.querySelectorAll("input[name=form]").forEach((r) => r.addEventListener("change", () => {
    remember("");
    model.form = r.value;
    showForm();
    if (model.form === "audiogram") resizeCharts();
    fieldsChanged();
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
  $("age").addEventListener("beforeinput", () => remember("age"));
  $("age").addEventListener("input", fieldsChanged);
  $("listen-button").addEventListener("click", listen);
  $("save-button").addEventListener("click", save);
  $("save-confirm").addEventListener("click", () => save(true));
  $("undo-button").addEventListener("click", undo);
  $("redo-button").addEventListener("click", redo);
  // The page's own Undo and Redo, in the fields too: one history for the whole profile.
  document.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const key = event.key.toLowerCase();
    if (key === "z" && !event.shiftKey) undo();
    else if ((key === "z" && event.shiftKey) || (key === "y" && !event.shiftKey)) redo();
    else return;
    event.preventDefault();
  });
  $("try-switch").addEventListener("change", () => ($("try-switch").checked ? startTrying() : goBack()));
  $("try-confirm").addEventListener("click", () => sendTry(true));
  $("keep-button").addEventListener("click", () => save());
  $("go-back-button").addEventListener("click", goBack);
  $("level-match").addEventListener("change", chooseSources);
  $("loop").addEventListener("change", () => {
    for (const audio of Object.values(players)) audio.loop = $("loop").checked;
  });
  $("reset-button").addEventListener("click", resetToSaved);
  $("play-before").addEventListener("click", () => play("before"));
  $("play-after").addEventListener("click", () => play("after"));
  $("pause").addEventListener("click", () => { players.before.pause(); players.after.pause(); });
  new ResizeObserver(() => resizeCharts()).observe($("main"));
  const standing = state.installed.problem ? "your saved profile cannot be read; what you save replaces it"
    : installedForm === "none" ? "none saved yet" : "your saved profile";
  const notes = [state.startNote, state.trying ? "Another page is trying a profile now; your saved profile is shown here." : ""];
  say(`Profile: ${standing} (${state.installed.path}).${notes.filter(Boolean).map((n) => " " + n).join("")}`);
  await requestFit();
  document.body.dataset.ready = "true";
}

start();
