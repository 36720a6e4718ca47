// The page's state and what every part uses: the token, the profile being edited, messages and
// requests.
// The page's requests carry the token in a header; it comes with the page, served to this session
// only. An address that held it is replaced, so that it stays out of the history.
const token = document.querySelector("meta[name=velomar-token]").content;
if (location.search) history.replaceState(null, "", "/");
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
let limits = null; // the profile's limits table, as the server has it
// What the fields hold that is not accepted as typed: id -> { verdict, where, words }. A refused
// field is never used: the chart leaves it out, the fit waits, Save and Listen refuse.
const problems = new Map();
let confirmedWarnings = ""; // the warnings the listener chose to save as typed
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
  let response;
  try {
    response = await fetch(path, options);
  } catch {
    throw new Error("velomar ui does not answer: it may have been closed. Start it again " +
      "(velomar ui) and open the address it prints.");
  }
  const type = response.headers.get("Content-Type") || "";
  if (!response.ok) {
    if (response.status === 403)
      throw new Error("this page belongs to an earlier run of velomar ui. Open the address " +
        "velomar ui printed when it last started.");
    let message = "velomar ui could not do it (" + response.status + ").";
    if (type.startsWith("application/json")) message = (await response.json()).error;
    const error = new Error(message);
    error.status = response.status;
    throw error;
  }
  return type.startsWith("application/json") ? response.json() : response.blob();
}

// The fields, judged by the profile's limits.
function judgeLevelText(input) {
  if (input.validity.badInput) return { verdict: "refused", words: `${limits.notANumber}; enter a level in dB HL` };
  const text = input.value.trim();
  if (text === "") return { verdict: "refused", words: "empty: enter a level in dB HL" };
  const value = Number(text);
  const l = limits.level;
  const shown = `${text} dB HL is `;
  if (!Number.isFinite(value)) return { verdict: "refused", words: shown + l.notFinite };
  if (value > l.refusedAbove) return { verdict: "refused", value, words: shown + l.aboveAnyListeners };
  if (value < l.warnedBelow || value > l.warnedAbove)
    return { verdict: "warned", value, words: shown + l.outsideAudiometricRange };
  return { verdict: "accepted", value };
}

function judgeAgeText(input) {
  const text = input.value.trim();
  if (input.validity.badInput || text === "" || !/^[+-]?\d+$/.test(text))
    return { verdict: "refused", words: "enter an age in whole years" };
  const value = Number(text);
  const a = limits.age;
  if (value < a.warnedBelow || value > a.warnedAbove)
    return { verdict: "warned", value, words: `age ${value} is ${a.outsideModel}` };
  return { verdict: "accepted", value };
}

const levelInputs = () => ["right", "left"].flatMap((ear) =>
  frequencies.slice(0, carried).map((hz, i) => ({ ear, i, hz, input: $(`level-${ear}-${hz}`) })));

// The fields are what the listener sees; the profile is read from them and from nothing else.
function readFields() {
  problems.clear();
  for (const { ear, i, hz, input } of levelInputs()) {
    const j = judgeLevelText(input);
    model[ear][i] = j.verdict === "refused" ? null : j.value;
    if (j.verdict !== "accepted") problems.set(input.id, { verdict: j.verdict, where: `${earNames[ear]}, ${hz} Hz`, words: j.words });
  }
  const age = judgeAgeText($("age"));
  model.age = age.verdict === "refused" ? null : age.value;
  if (age.verdict !== "accepted") problems.set("age", { verdict: age.verdict, where: "Age", words: age.words });
  showProblems();
}

// The problems of the fields that count for the form chosen.
function shownProblems() {
  return [...problems].filter(([id]) => (model.form === "age") === (id === "age"));
}
const refusedProblems = () => shownProblems().filter(([, p]) => p.verdict === "refused");

function showProblems() {
  for (const { input } of levelInputs()) markField(input);
  markField($("age"));
  const list = $("level-problems");
  list.replaceChildren(...shownProblems().filter(([id]) => id !== "age").map(([id, p]) => {
    const item = document.createElement("li");
    item.id = `${id}-problem`;
    item.className = p.verdict;
    item.textContent = `${p.where}: ${p.words}${p.verdict === "warned" ? " (saved only if you confirm)" : ""}.`;
    return item;
  }));
  const age = problems.get("age");
  $("age-problem").textContent = age ? `${age.words}.` : "";
  $("age-problem").className = age ? age.verdict : "";
}

function markField(input) {
  const p = problems.get(input.id);
  input.setAttribute("aria-invalid", String(!!p && p.verdict === "refused"));
  input.classList.toggle("warned", !!p && p.verdict === "warned");
  const described = input.id === "age" ? "age-help age-problem" : (p ? `${input.id}-problem` : "");
  if (described) input.setAttribute("aria-describedby", described);
  else input.removeAttribute("aria-describedby");
}

function profile() {
  return model.form === "age"
    ? { form: "age", age: model.age }
    : { form: "audiogram", left: model.left.slice(), right: model.right.slice() };
}

const clamp = (v) => Math.min(highest, Math.max(lowest, v));
const snap = (v) => clamp(Math.round(v / step) * step);
const fmt = (v, digits) => (Object.is(v, -0) ? 0 : v).toFixed(digits).replace("-", "\u2212");

