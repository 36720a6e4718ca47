// The page's state and what every part uses: the token, the profile being edited, messages and
// requests.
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
