// The live view: draws the snapshots the simulator sends over a WebSocket
// and sends the controls back as lines of text. Reconnects by itself when
// the simulator goes away and comes back.
"use strict";

const BODY_RADIUS = 35;  // mm
const canvas = document.getElementById("arena");
const ctx = canvas.getContext("2d");
const terminal = document.getElementById("terminal");
let socket = null;
let arena = null;
let snapshot = null;
let selected = 0;  // the robot whose sensors and terminal are shown
// A choice this page sent and the simulator has not yet confirmed: snapshots
// made before it still name the old robot and must not undo it.
let choosing = null;

// ------------------------------------------------------------ the link
function connect() {
  socket = new WebSocket("ws://" + location.host + "/ws");
  socket.onopen = () => setLink(true);
  socket.onclose = () => {
    setLink(false);
    setTimeout(connect, 500);
  };
  socket.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.type === "arena") arena = m;
    else if (m.type === "snapshot") showSnapshot(m);
    else if (m.type === "usb") termWrite(m.data);
    else if (m.type === "camera") showCamera(m);
    else if (m.type === "error") console.warn("simulator:", m.text);
  };
}

function setLink(up) {
  const el = document.getElementById("link");
  el.textContent = up ? "connected" : "reconnecting";
  el.className = "link " + (up ? "up" : "down");
  document.body.dataset.link = up ? "up" : "down";
}

function send(line) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(line);
}

// ------------------------------------------------------------ controls
document.getElementById("pause").onclick = () => send("pause " + (snapshot && snapshot.paused ? 0 : 1));
document.getElementById("step").onclick = () => send("step 100");
document.getElementById("speed").onchange = (e) =>
  send(e.target.value === "fast" ? "fast" : "speed " + e.target.value);
const button = document.getElementById("button");
button.onmousedown = () => send("button 1");
button.onmouseup = () => send("button 0");
button.onmouseleave = (e) => { if (e.buttons & 1) send("button 0"); };
const selector = document.getElementById("selector");
for (let i = 0; i < 16; i++) selector.add(new Option(String(i), String(i)));
selector.onchange = () => send("selector " + selector.value);
for (const b of document.querySelectorAll(".remote button")) b.onclick = () => send("remote " + b.dataset.key);
document.getElementById("robot").onchange = (e) => {
  selected = Number(e.target.value);
  choosing = selected;
  // Cleared now, before the chosen robot's first bytes can come.
  terminal.textContent = "";
  send("select " + selected);
};
// A double click in the arena puts the robot there, as a hand would.
canvas.addEventListener("dblclick", (e) => {
  const v = view(), b = canvas.getBoundingClientRect();
  const x = (e.clientX - b.left - v.x(0)) / v.k, y = (v.y(0) - (e.clientY - b.top)) / v.k;
  send("place " + x.toFixed(1) + " " + y.toFixed(1));
});

// ------------------------------------------------------------ terminal
const MAX_TERMINAL = 20000;
function termWrite(data) {
  let text = terminal.textContent;
  for (const ch of data) {
    const c = ch.charCodeAt(0);
    if (ch === "\r") continue;
    if (c === 8) text = text.slice(0, -1);
    else if (ch === "\n" || ch === "\t" || (c >= 32 && c !== 127)) text += ch;
  }
  if (text.length > MAX_TERMINAL) text = text.slice(text.length - MAX_TERMINAL);
  terminal.textContent = text;
  terminal.scrollTop = terminal.scrollHeight;
}
terminal.addEventListener("keydown", (e) => {
  let s = null;
  if (e.key === "Enter") s = "\r";
  else if (e.key === "Backspace") s = "\b";
  else if (e.key === "Tab") s = "\t";
  else if (e.key === "Escape") s = "\x1b";
  else if (e.ctrlKey && e.key.length === 1) s = String.fromCharCode(e.key.toUpperCase().charCodeAt(0) & 31);
  else if (e.key.length === 1 && !e.metaKey && !e.altKey) s = e.key;
  if (s !== null) {
    send("usb " + s);
    e.preventDefault();
  }
});
terminal.addEventListener("paste", (e) => {
  const t = e.clipboardData.getData("text").replace(/\n/g, "\r");
  if (t) send("usb " + t);
  e.preventDefault();
});

// ------------------------------------------------------------ drawing
function view() {
  const w = arena && arena.size ? arena.size[0] : 1000, h = arena && arena.size ? arena.size[1] : 800;
  const margin = 20;
  const k = Math.min((canvas.width - 2 * margin) / w, (canvas.height - 2 * margin) / h);
  return { k, x: (x) => margin + x * k, y: (y) => canvas.height - margin - y * k };
}

function poly(v, pts, fill) {
  ctx.beginPath();
  pts.forEach((p, i) => (i ? ctx.lineTo(v.x(p[0]), v.y(p[1])) : ctx.moveTo(v.x(p[0]), v.y(p[1]))));
  ctx.closePath();
  ctx.fillStyle = fill;
  ctx.fill();
}

function drawArena(v) {
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (!arena) return;
  if (arena.size) poly(v, [[0, 0], [arena.size[0], 0], arena.size, [0, arena.size[1]]], arena.floor);
  for (const z of arena.zones) {
    if (z.shape === "rect") poly(v, [z.a, [z.b[0], z.a[1]], z.b, [z.a[0], z.b[1]]], z.colour);
    else if (z.shape === "disc") {
      ctx.beginPath();
      ctx.arc(v.x(z.a[0]), v.y(z.a[1]), z.size * v.k, 0, 2 * Math.PI);
      ctx.fillStyle = z.colour;
      ctx.fill();
    } else {
      ctx.beginPath();
      ctx.moveTo(v.x(z.a[0]), v.y(z.a[1]));
      ctx.lineTo(v.x(z.b[0]), v.y(z.b[1]));
      ctx.strokeStyle = z.colour;
      ctx.lineWidth = z.size * v.k;
      ctx.stroke();
    }
  }
  for (const b of arena.boxes) poly(v, b.corners, b.colour);
  for (const c of arena.cylinders) {
    ctx.beginPath();
    ctx.arc(v.x(c.centre[0]), v.y(c.centre[1]), c.radius * v.k, 0, 2 * Math.PI);
    ctx.fillStyle = c.colour;
    ctx.fill();
  }
  ctx.strokeStyle = "#3c3c3c";
  ctx.lineWidth = 4;
  for (const w of arena.walls) {
    ctx.beginPath();
    ctx.moveTo(v.x(w[0][0]), v.y(w[0][1]));
    ctx.lineTo(v.x(w[1][0]), v.y(w[1][1]));
    ctx.stroke();
  }
}

function ray(v, r, colour, dash) {
  ctx.beginPath();
  ctx.setLineDash(dash);
  ctx.moveTo(v.x(r[0]), v.y(r[1]));
  ctx.lineTo(v.x(r[2]), v.y(r[3]));
  ctx.strokeStyle = colour;
  ctx.lineWidth = 1.5;
  ctx.stroke();
  ctx.setLineDash([]);
}

function dot(v, r, x, y, radius, fill) {
  ctx.beginPath();
  ctx.arc(v.x(x), v.y(y), radius, 0, 2 * Math.PI);
  ctx.fillStyle = fill;
  ctx.fill();
  ctx.strokeStyle = "#333";
  ctx.lineWidth = 0.8;
  ctx.stroke();
}

// Where the lights sit on the rim, degrees from the front.
const RED_AT = [0, -90, 180, 90];       // LED1, LED3, LED5, LED7
const RGB_AT = [-45, -135, 135, 45];    // LED2, LED4, LED6, LED8

function drawRobot(v, r, isSelected) {
  if (r.detailed) {
    for (const p of r.proxRays) ray(v, p, p[4] ? "rgba(220,60,40,0.9)" : "rgba(220,60,40,0.3)", []);
    ray(v, r.distRay, r.distRay[4] ? "rgba(40,90,220,0.9)" : "rgba(40,90,220,0.3)", [6, 4]);
  }
  const cx = v.x(r.x), cy = v.y(r.y), rad = BODY_RADIUS * v.k;
  ctx.beginPath();
  ctx.arc(cx, cy, rad, 0, 2 * Math.PI);
  ctx.fillStyle = r.body ? "#7fe07f" : "#d8d8d8";
  ctx.fill();
  ctx.lineWidth = isSelected ? 3 : 1.5;
  ctx.strokeStyle = r.touching ? "#d02020" : "#333";
  ctx.stroke();
  // Heading.
  ctx.beginPath();
  ctx.moveTo(cx, cy);
  ctx.lineTo(v.x(r.x + Math.cos(r.heading) * BODY_RADIUS * 0.8), v.y(r.y + Math.sin(r.heading) * BODY_RADIUS * 0.8));
  ctx.strokeStyle = "#333";
  ctx.lineWidth = 2;
  ctx.stroke();
  const rim = (deg, f) => {
    const a = r.heading + (deg * Math.PI) / 180;
    return [r.x + Math.cos(a) * BODY_RADIUS * f, r.y + Math.sin(a) * BODY_RADIUS * f];
  };
  const led = Math.max(3, 5 * v.k);
  RED_AT.forEach((deg, i) => { const p = rim(deg, 0.82); dot(v, r, p[0], p[1], led, r.red[i] ? "#ff2020" : "#602020"); });
  RGB_AT.forEach((deg, i) => {
    const c = r.rgb[i], p = rim(deg, 0.82);
    const lit = c[0] || c[1] || c[2];
    const s = (x) => Math.min(255, Math.round((x * 255) / 100));
    dot(v, r, p[0], p[1], led, lit ? `rgb(${s(c[0])},${s(c[1])},${s(c[2])})` : "#404040");
  });
  const f = rim(0, 1.0);
  dot(v, r, f[0], f[1], led * 0.8, r.front ? "#ff4040" : "#503030");
  // Its number beside it, so that the robot list can be matched to the arena.
  ctx.fillStyle = "#222";
  ctx.font = "12px sans-serif";
  ctx.fillText(String(r.id), cx + rad + 2, cy - rad);
}

// ------------------------------------------------------------ camera
const camera = document.getElementById("camera");
const cameraCtx = camera.getContext("2d");
function showCamera(m) {
  if (m.robot !== selected) return;
  const box = document.getElementById("camera-box");
  if (!m.rgb) {
    cameraCtx.clearRect(0, 0, camera.width, camera.height);
    box.dataset.image = "none";
    return;
  }
  const bytes = atob(m.rgb);
  camera.width = m.width;
  camera.height = m.height;
  const img = cameraCtx.createImageData(m.width, m.height);
  for (let i = 0, j = 0; i + 2 < bytes.length; i += 3, j += 4) {
    img.data[j] = bytes.charCodeAt(i);
    img.data[j + 1] = bytes.charCodeAt(i + 1);
    img.data[j + 2] = bytes.charCodeAt(i + 2);
    img.data[j + 3] = 255;
  }
  cameraCtx.putImageData(img, 0, 0);
  box.dataset.image = "shown";
  box.dataset.frames = String(Number(box.dataset.frames || 0) + 1);
}

function row(name, value) {
  return `<tr><td>${name}</td><td>${value}</td></tr>`;
}

function showSnapshot(s) {
  snapshot = s;
  document.getElementById("clock").textContent = "t = " + s.now.toFixed(3) + " s";
  document.getElementById("rate").textContent =
    (s.paused ? "paused" : s.fast ? "fast" : s.speed + "×") + " (" + s.rate.toFixed(2) + "× real time)";
  document.getElementById("pause").textContent = s.paused ? "Resume" : "Pause";
  document.getElementById("pause").classList.toggle("on", s.paused);
  const speed = document.getElementById("speed");
  const pace = s.fast ? "fast" : String(s.speed);
  if (document.activeElement !== speed && [...speed.options].some((o) => o.value === pace)) speed.value = pace;
  const robots = document.getElementById("robot");
  if (robots.options.length !== s.robots.length) {
    robots.length = 0;
    for (const r of s.robots) robots.add(new Option(r.name, String(r.id)));
  }
  // The simulator says which robot the controls reach; another page may have chosen.
  if (choosing !== null) {
    if (s.selected === choosing) choosing = null;
  } else if (s.selected !== selected) {
    selected = s.selected;
    terminal.textContent = "";
  }
  if (document.activeElement !== robots) robots.value = String(selected);
  document.body.dataset.robots = String(s.robots.length);
  document.body.dataset.selected = String(selected);
  const r = s.robots.find((x) => x.id === selected) || s.robots[0];
  const v = view();
  drawArena(v);
  for (const x of s.robots) drawRobot(v, x, x === r);
  if (!r || !r.detailed) return;
  button.classList.toggle("on", r.button);
  document.body.dataset.button = r.button ? "pressed" : "released";
  if (document.activeElement !== selector) selector.value = String(r.selector);
  let html = row("position", `${r.x.toFixed(1)}, ${r.y.toFixed(1)} mm`);
  html += row("heading", ((r.heading * 180) / Math.PI).toFixed(1) + "°");
  html += row("speed", r.speed.toFixed(1) + " mm/s");
  html += row("wheels L/R", r.wheels[0].toFixed(1) + " / " + r.wheels[1].toFixed(1) + " mm/s");
  html += row("proximity 0-3", r.prox.slice(0, 4).join(" "));
  html += row("proximity 4-7", r.prox.slice(4).join(" "));
  html += row("distance", r.distance ? r.distance.toFixed(0) + " mm" : "nothing");
  html += row("selector", r.selector);
  html += row("button", r.button ? "pressed" : "released");
  document.getElementById("sensors").innerHTML = html;
}

setLink(false);
connect();
