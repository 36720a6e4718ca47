// Form, Listen, Save.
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
  const refused = refusedWords();
  if (refused) { $("listen-result").textContent = `Not prepared: first correct ${refused}.`; return; }
  $("listen-result").textContent = "";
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
    warn("Listen failed: " + error.message, error.details);
    say("");
  } finally {
    button.disabled = false;
  }
}

// Values the table warns about, in the words of the fit of the profile on screen.
function currentWarnings() {
  const shown = $("fit-tables").dataset.profile;
  const fitIsCurrent = latestFit && shown === JSON.stringify(profile());
  const local = shownProblems().filter(([, p]) => p.verdict === "warned").map(([, p]) => `${p.where}: ${p.words}`);
  return (fitIsCurrent && latestFit.warnings.length ? latestFit.warnings : local).join("; ");
}

async function save(confirmed) {
  const button = $("save-button");
  const result = $("save-result");
  const refused = refusedWords();
  $("save-confirm").hidden = true;
  if (refused) {
    result.textContent = `Not saved: ${refused}. Correct ${refusedProblems().length === 1 ? "it" : "them"} first; your saved profile is unchanged.`;
    return;
  }
  const warnings = currentWarnings();
  if (warnings && confirmed !== true && confirmedWarnings !== warnings) {
    result.textContent = `Check before saving: ${warnings}. Save as typed, or correct the value.`;
    $("save-confirm").hidden = false;
    return;
  }
  button.disabled = true;
  const sent = JSON.stringify(profile());
  result.textContent = "Saving …";
  try {
    const reply = await call("POST", "/api/profile", profile());
    confirmedWarnings = warnings;
    savedProfile = sent;
    markUnsaved();
    installedProblem = "";
    const kept = reply.backup ? ` The earlier file, not written by Velomar, is kept as ${reply.backup}.` : "";
    const text = `Saved to ${reply.path}. ${reply.uses}${kept}`;
    result.textContent = text;
    say(text);
  } catch (error) {
    showMessage(result, "Not saved: " + error.message, error.details);
  } finally {
    button.disabled = false;
  }
}

function resizeCharts() {
  const a = $("audiogram-chart");
  if (audiogram && a.clientWidth > 0) audiogram.setSize({ width: a.clientWidth, height: chartHeight(a.clientWidth) });
  if (latestFit && $("fit-chart").clientWidth > 0) makeFitChart(latestFit);
}

