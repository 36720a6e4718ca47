// Form, Listen, Save.
function showForm() {
  const age = model.form === "age";
  $("audiogram-panel").hidden = age;
  $("age-panel").hidden = !age;
  document.querySelector(`input[name=form][value=${model.form}]`).checked = true;
  $("age").value = model.age;
}

const secondsText = (s) => (s < 1 ? String(Number(s.toPrecision(2))) : s.toFixed(1));
const grouped = (n) => n.toLocaleString("en-US").replace(/,/g, "\u00a0");

function clipFacts(reply) {
  const channels = reply.channels === 1 ? "1 channel" : `${reply.channels} channels`;
  const short = reply.seconds < 0.5 ? " It is too short to hear a difference: choose a longer clip." : "";
  return `${secondsText(reply.seconds)} s, ${channels} at ${reply.sampleRate} Hz, through the effect with the profile on screen.${short}`;
}

// "After is 7 dB louder", from the RMS of every sample of the two.
function loudnessWords(reply) {
  if (reply.beforeRmsDb === null || reply.afterRmsDb === null) return "The clip is silent.";
  const louder = reply.afterRmsDb - reply.beforeRmsDb;
  const db = Math.round(Math.abs(louder));
  if (!reply.matchedSide) return "Before and after are equally loud.";
  const amount = db === 0 ? "less than 1 dB" : `${db} dB`;
  return `After is ${amount} ${louder > 0 ? "louder" : "quieter"} than before.`;
}

function heldWords(reply) {
  if (!reply.heldSamples) return "";
  const share = (100 * reply.heldSamples) / reply.samples;
  const percent = share >= 0.1 ? share.toFixed(1) : "under 0.1";
  return `${grouped(reply.heldSamples)} samples (${percent} %) held at full scale: lower the input ` +
    "(a quieter recording, or a lower volume where it plays) so that After is not distorted.";
}

const players = { before: null, after: null };
let clipFiles = null; // { before: { plain, matched }, after: { ... } }: the blobs' addresses and paths
let lastReply = null;
const playName = (which) => (which === "before" ? "before" : "after Velomar");

function matchedNow() {
  return $("level-match").checked;
}

function describeLoudness() {
  if (!lastReply) return;
  const words = loudnessWords(lastReply);
  $("clip-loudness").textContent = !lastReply.matchedSide ? words : matchedNow()
    ? `${words} Both play at the same loudness, so that you hear what else changed.`
    : `${words} They play as rendered.`;
}

function play(which) {
  const now = players[which];
  const other = players[which === "before" ? "after" : "before"];
  const wasPlaying = !now.paused || !other.paused;
  if (!other.paused || other.currentTime > 0) now.currentTime = other.currentTime;
  other.pause();
  now.play();
  say(`Playing ${playName(which)}${wasPlaying ? ", at the same place" : ""}.`);
}

// The buttons and the status follow the players, whichever control started or stopped them.
function followPlayer(which) {
  const audio = players[which];
  const other = () => players[which === "before" ? "after" : "before"];
  audio.addEventListener("play", () => {
    $("play-before").setAttribute("aria-pressed", String(which === "before"));
    $("play-after").setAttribute("aria-pressed", String(which === "after"));
  });
  audio.addEventListener("playing", () => {
    if (!$("status").textContent.startsWith(`Playing ${playName(which)}`)) say(`Playing ${playName(which)}.`);
  });
  audio.addEventListener("pause", () => {
    if (audio.dataset.swapping || audio.ended || !other().paused) return;
    $("play-before").setAttribute("aria-pressed", "false");
    $("play-after").setAttribute("aria-pressed", "false");
    say("Paused.");
  });
  audio.addEventListener("ended", () => {
    $("play-before").setAttribute("aria-pressed", "false");
    $("play-after").setAttribute("aria-pressed", "false");
    say(`The clip ended (${playName(which)}). Press Before or After to hear it again.`);
  });
}

// Each player's clip as the loudness switch asks, keeping the place and what was playing.
function chooseSources() {
  if (!clipFiles) return;
  const kind = matchedNow() ? "matched" : "plain";
  const playing = ["before", "after"].find((w) => !players[w].paused);
  const place = playing ? players[playing].currentTime : players.before.currentTime || players.after.currentTime;
  for (const which of ["before", "after"]) {
    const audio = players[which];
    const file = clipFiles[which][kind];
    if (audio.src === file.url) continue;
    audio.dataset.swapping = "true";
    audio.src = file.url;
    audio.dataset.clip = file.path;
    audio.addEventListener("loadedmetadata", () => {
      delete audio.dataset.swapping;
      if (place > 0 && place < audio.duration) audio.currentTime = place;
      if (which === playing) audio.play();
    }, { once: true });
  }
  describeLoudness();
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
    const names = { before: { plain: "before", matched: reply.matchedSide === "before" ? "before-matched" : "before" },
                    after: { plain: "after", matched: reply.matchedSide === "after" ? "after-matched" : "after" } };
    const wanted = [...new Set(Object.values(names).flatMap((n) => [n.plain, n.matched]))];
    const blobs = await Promise.all(wanted.map((name) => call("GET", `/api/clips/${reply.clip}/${name}.wav`)));
    for (const audio of Object.values(players)) {
      audio.dataset.swapping = "true";
      audio.pause();
    }
    if (clipFiles) for (const url of new Set(Object.values(clipFiles).flatMap((f) => [f.plain.url, f.matched.url]))) URL.revokeObjectURL(url);
    const urls = Object.fromEntries(wanted.map((name, k) => [name, URL.createObjectURL(blobs[k])]));
    clipFiles = {};
    for (const which of ["before", "after"]) {
      clipFiles[which] = {};
      for (const kind of ["plain", "matched"]) {
        const name = names[which][kind];
        clipFiles[which][kind] = { url: urls[name], path: `/api/clips/${reply.clip}/${name}.wav` };
      }
      players[which].dataset.frames = reply.frames;
      players[which].dataset.sampleRate = reply.sampleRate;
    }
    lastReply = reply;
    chooseSources();
    $("play-before").setAttribute("aria-pressed", "false");
    $("play-after").setAttribute("aria-pressed", "false");
    $("clip-facts").textContent = clipFacts(reply);
    $("clip-held").textContent = heldWords(reply);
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
    if (trying.name) endTrying("Kept: the profile you tried is your saved profile now.");
  } catch (error) {
    result.textContent = "Not saved: " + error.message;
  } finally {
    button.disabled = false;
  }
}

function resizeCharts() {
  const a = $("audiogram-chart");
  if (audiogram && a.clientWidth > 0) audiogram.setSize({ width: a.clientWidth, height: chartHeight(a.clientWidth) });
  if (latestFit && $("fit-chart").clientWidth > 0) makeFitChart(latestFit);
}


// Try it now: while the switch is on, the profile on screen is what Velomar plays with (written
// as the installed profile a moment after the last edit), the saved one kept by velomar ui and
// put back by "Go back to saved", by closing this page, or when velomar ui stops.
const tryDelayMs = 400;
const tryRenewMs = 15000;
const trying = { name: "", sent: "", uses: "", timer: 0, renew: 0, inFlight: false, wanted: false };

function tryResult(text) {
  $("try-result").textContent = text;
}

function scheduleTry() {
  if (!$("try-switch").checked) return;
  clearTimeout(trying.timer);
  trying.timer = setTimeout(sendTry, tryDelayMs);
}

async function sendTry(confirmed) {
  $("try-confirm").hidden = true;
  if (!$("try-switch").checked) return;
  const refused = refusedWords();
  const still = trying.name ? " Velomar plays with the last profile tried." : "";
  if (refused) { tryResult(`Not tried: first correct ${refused}.${still}`); return; }
  const warnings = currentWarnings();
  if (warnings && confirmed !== true && confirmedWarnings !== warnings) {
    tryResult(`Check before trying: ${warnings}. Try as typed, or correct the value.${still}`);
    $("try-confirm").hidden = false;
    return;
  }
  if (confirmed === true) confirmedWarnings = warnings;
  if (trying.inFlight) { trying.wanted = true; return; }
  trying.inFlight = true;
  try {
    do {
      trying.wanted = false;
      const sent = JSON.stringify(profile());
      // Back to what is being tried already (a field corrected): nothing to write.
      if (sent === trying.sent && trying.name) { tryResult(`Trying the profile on screen. ${trying.uses}`); break; }
      const reply = await call("POST", "/api/try", { trial: trying.name, profile: JSON.parse(sent) });
      if (!$("try-switch").checked) { trying.name = reply.trial; await goBack(); return; }
      trying.name = reply.trial;
      trying.sent = sent;
      trying.uses = reply.uses;
      $("try-actions").hidden = false;
      tryResult(`Trying the profile on screen. ${reply.uses}`);
    } while (trying.wanted);
  } catch (error) {
    if (error.status === 409) endTrying(error.message);
    else tryResult("Not tried: " + error.message);
  } finally {
    trying.inFlight = false;
  }
}

// Renews the trial, so that velomar ui knows this page is still open.
async function renewTrial() {
  if (!trying.name || trying.inFlight) return;
  try {
    await call("POST", "/api/try", { trial: trying.name, profile: JSON.parse(trying.sent) });
  } catch (error) {
    // Ended by velomar ui, or velomar ui is gone (it put the saved profile back as it stopped).
    if (error.status === 409) endTrying(error.message);
    else if (error.status === undefined) endTrying("Trying stopped: " + error.message);
  }
}

function startTrying() {
  trying.name = "";
  trying.sent = "";
  clearInterval(trying.renew);
  trying.renew = setInterval(renewTrial, tryRenewMs);
  tryResult("Trying …");
  sendTry();
}

// The switch off and the trial forgotten, saying why.
function endTrying(words) {
  clearTimeout(trying.timer);
  clearInterval(trying.renew);
  trying.name = "";
  trying.sent = "";
  $("try-switch").checked = false;
  $("try-actions").hidden = true;
  $("try-confirm").hidden = true;
  tryResult(words);
}

async function goBack() {
  const name = trying.name;
  clearTimeout(trying.timer);
  clearInterval(trying.renew);
  if (!name) { endTrying(""); return; }
  try {
    const reply = await call("POST", "/api/try/end", { trial: name });
    endTrying(`${reply.words} The values on screen are kept, not saved.`);
  } catch (error) {
    $("try-switch").checked = true;
    $("try-actions").hidden = false;
    tryResult("Not back yet: " + error.message);
  }
}

// A page that goes away ends its trial: the request outlives the page.
function endTrialWithPage() {
  if (!trying.name) return;
  fetch("/api/try/end", {
    method: "POST",
    keepalive: true,
    headers: { "X-Velomar-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify({ trial: trying.name }),
  }).catch(() => {});
  trying.name = "";
}
