#!/usr/bin/env python3
"""The web page in a real browser: headless Chromium, started and stopped
here and driven over the DevTools protocol (on a pipe, so no port is opened
for it), against the built page served from 127.0.0.1.

  - the page loads with no console error and no uncaught exception;
  - the audio worklet, rendering through an OfflineAudioContext, gives the
    native render sample for sample: from the start, after a seek, with a
    channel soloed and with one muted;
  - pressed from the keyboard, Play starts the sound; the timeline seeks;
    solo and mute buttons silence channels; at the end the page stops;
  - a dropped bad file shows the validator's message, the one the orvo tool
    prints, and the tune plays on; a dropped good module replaces it;
  - a dropped bank and MIDI file are built by the page into the bytes that
    orvo build makes, and play; a broken bank shows orvo build's message;
  - screenshots at desktop size and at 320 px wide, kept in the test build.

It prints the time to first sound and the worklet's share of one core.
Exit 77 (skipped) when Chromium or the built page is missing or Chromium
cannot start."""

import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import base64

SRC = os.environ["ORVO_SOURCE_DIR"]
BIN = os.environ["ORVO_BINARY_DIR"]
PAGE = os.path.join(BIN, "web-page")
ORVO = os.path.join(BIN, "tools", "orvo", "orvo")
SHOTS = os.path.join(BIN, "web-screens")
RATE = 44100


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


failures = []


def check(ok, what):
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


# ---- the DevTools protocol over --remote-debugging-pipe ---------------------


class Browser:
    def __init__(self, exe, profile):
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-default-browser-check", "--mute-audio", "--remote-debugging-pipe",
                f"--user-data-dir={profile}", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.log = open(os.path.join(profile, "..", "chromium.log"), "wb")
        self.proc = subprocess.Popen(args, preexec_fn=fds, close_fds=False, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._next = 0
        self._replies = {}
        self._cond = threading.Condition()
        self.events = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                break
            pending += chunk
            while b"\0" in pending:
                raw, pending = pending.split(b"\0", 1)
                message = json.loads(raw)
                with self._cond:
                    if "id" in message:
                        self._replies[message["id"]] = message
                    else:
                        self.events.append(message)
                    self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def send(self, method, params=None, session=None, timeout=60):
        with self._cond:
            self._next += 1
            ident = self._next
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._to_browser, json.dumps(message).encode() + b"\0")
        end = time.monotonic() + timeout
        with self._cond:
            while ident not in self._replies:
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError(f"no answer to {method}")
                self._cond.wait(min(left, 0.5))
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    def close(self):
        try:
            self.send("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self._to_browser)
        self.log.close()


class Page:
    def __init__(self, browser):
        self.b = browser
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.send(f"{domain}.enable")

    def send(self, method, params=None, timeout=60):
        return self.b.send(method, params, self.session, timeout)

    def eval(self, expression, timeout=60):
        result = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, timeout)
        if "exceptionDetails" in result:
            raise RuntimeError(f"in the page: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait(self, expression, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            # While the page is still loading the elements may not be there.
            if self.eval(f"(() => {{ try {{ return Boolean({expression}); }} catch (e) {{ return false; }} }})()"):
                return True
            time.sleep(0.05)
        return False

    def viewport(self, width, height, mobile=False):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})

    def key(self, key, code, keycode, text=None):
        base = {"key": key, "code": code, "windowsVirtualKeyCode": keycode}
        self.send("Input.dispatchKeyEvent", {"type": "keyDown", **base, **({"text": text} if text else {})})
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", **base})

    def screenshot(self, path):
        data = self.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def problems(self):
        """Console errors and uncaught exceptions of this page so far."""
        found = []
        for e in self.b.events:
            if e.get("sessionId") != self.session:
                continue
            p = e.get("params", {})
            if e["method"] == "Runtime.exceptionThrown":
                found.append(p["exceptionDetails"].get("exception", {}).get("description")
                             or p["exceptionDetails"].get("text"))
            elif e["method"] == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                found.append(" ".join(str(a.get("value", a.get("description"))) for a in p.get("args", [])))
            elif e["method"] == "Log.entryAdded" and p["entry"].get("level") == "error":
                found.append(p["entry"].get("text"))
        return found


# ---- native references ------------------------------------------------------


def float_wav_samples(path):
    """The interleaved float32 samples of a WAV file written by orvo render --float."""
    data = open(path, "rb").read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise RuntimeError(f"{path}: no data chunk")


def native_render(work, name, args):
    wav = os.path.join(work, name + ".wav")
    subprocess.run([ORVO, "render", "--builtin", "--float", "-o", wav, *args], check=True,
                   stdout=subprocess.DEVNULL)
    raw = float_wav_samples(wav)
    with open(os.path.join(work, name + ".f32"), "wb") as f:
        f.write(raw)
    return len(raw) // 8


# The worklet on an OfflineAudioContext, compared in the page with a native
# render fetched from the server. Returns frames, the first differing frame
# (-1 for none) and the render's wall time in ms.
OFFLINE = """
(async () => {
  const setup = %s;
  const wasm = await WebAssembly.compile(await (await fetch("orvo.wasm")).arrayBuffer());
  const reference = new Float32Array(await (await fetch(setup.reference)).arrayBuffer());
  const frames = reference.length / 2;
  const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: 44100 });
  await context.audioWorklet.addModule("player-worklet.js");
  const node = new AudioWorkletNode(context, "orvo-player", {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    processorOptions: { wasm, start: { bytes: null, playing: true, from: setup.from, silence: setup.silence } },
  });
  node.connect(context.destination);
  const t0 = performance.now();
  const buffer = await context.startRendering();
  const ms = performance.now() - t0;
  const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
  const bits = new Uint32Array(reference.buffer);
  const mine = new Float32Array(2), mineBits = new Uint32Array(mine.buffer);
  let firstDiff = -1, audible = 0;
  for (let i = 0; i < frames; ++i) {
    mine[0] = left[i]; mine[1] = right[i];
    if (mine[0] !== 0) ++audible;
    if (mineBits[0] !== bits[2 * i] || mineBits[1] !== bits[2 * i + 1]) { firstDiff = i; break; }
  }
  return { frames, firstDiff, audible, ms };
})()
"""


def serve(root):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if not exe:
        skip("chromium is not installed")
    if not os.path.isfile(os.path.join(PAGE, "orvo.wasm")):
        skip("the web page was not built")
    if not os.access(ORVO, os.X_OK):
        skip("the orvo tool was not built")
    os.makedirs(SHOTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="orvo-web.")
    browser = None
    server = None
    try:
        root = os.path.join(work, "site")
        shutil.copytree(PAGE, root, ignore=shutil.ignore_patterns("CMake*", "*.a", "*.ninja", "*.cmake", "*.json"))
        # The references, and the files to drop.
        cases = [("start", 0, 0, ["--seconds", "12"]),
                 ("seek", 61000, 0, ["--from", "61000", "--seconds", "6"]),
                 ("solo", 30000, 0xFFFF & ~(1 << 2), ["--from", "30000", "--seconds", "6", "--solo", "2"]),
                 ("mute", 30000, (1 << 0) | (1 << 5), ["--from", "30000", "--seconds", "6", "--mute", "0,5"])]
        for name, _, _, args in cases:
            native_render(root, "ref-" + name, args)
        good = os.path.join(SRC, "src", "data", "tune", "tune.orvo")
        with open(good, "rb") as f:
            good_bytes = f.read()
        with open(os.path.join(root, "bad.orvo"), "wb") as f:
            f.write(good_bytes[:3000])
        shutil.copy(good, os.path.join(root, "tune.orvo"))
        tool = subprocess.run([ORVO, "info", os.path.join(root, "bad.orvo")], capture_output=True, text=True)
        expected_message = tool.stderr.strip().replace(os.path.join(root, ""), "")
        # A bank and its MIDI file, the module orvo build makes of them, and
        # a bank with a syntax error with the message orvo build gives.
        tune_dir = os.path.join(SRC, "src", "data", "tune")
        shutil.copy(os.path.join(tune_dir, "TUNE.toml"), os.path.join(root, "TUNE.toml"))
        shutil.copy(os.path.join(tune_dir, "tune.mid"), os.path.join(root, "tune.mid"))
        subprocess.run([ORVO, "build", "TUNE.toml", "-o", "native-build.orvo"], cwd=root, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(root, "TUNE.toml")) as f, open(os.path.join(root, "broken.toml"), "w") as g:
            g.write(f.read().replace("[programs]", "[programs", 1))
        tool = subprocess.run([ORVO, "build", "broken.toml", "-o", "x.orvo"], cwd=root, capture_output=True, text=True)
        expected_bank_message = tool.stderr.strip()

        server = serve(root)
        url = f"http://127.0.0.1:{server.server_address[1]}/index.html"
        profile = os.path.join(work, "profile")
        os.makedirs(profile)
        try:
            browser = Browser(exe, profile)
            browser.send("Browser.getVersion", timeout=30)
        except Exception as e:
            log = open(os.path.join(work, "chromium.log"), errors="replace").read()[-2000:]
            skip(f"chromium did not start ({e}): {log}")

        page = Page(browser)
        page.viewport(1280, 900)
        page.send("Page.navigate", {"url": url})
        check(page.wait("document.getElementById('status').textContent.startsWith('Ready')", 20),
              "the page loads and reports it is ready")
        check(page.eval("document.getElementById('channels').children.length") > 0,
              "the page lists the tune's channels")

        # Sample for sample against the native render.
        for name, start, silence, _ in cases:
            setup = json.dumps({"reference": f"ref-{name}.f32", "from": start, "silence": silence})
            r = page.eval(OFFLINE % setup, timeout=120)
            check(r["firstDiff"] == -1 and r["audible"] > r["frames"] // 4,
                  f"offline worklet render '{name}': {r['frames']} frames, first difference at "
                  f"{r['firstDiff']}, {r['audible']} audible")
            if name == "start":
                share = r["ms"] / 1000 / (r["frames"] / RATE)
                print(f"measure: worklet renders {r['frames'] / RATE:.1f} s of the tune in {r['ms']:.0f} ms "
                      f"offline: {100 * share:.1f}% of one core")

        # Keyboard: Tab to Play, Enter.
        page.eval("document.activeElement && document.activeElement.blur()")
        page.key("Tab", "Tab", 9)
        check(page.eval("document.activeElement.id") == "play" and
              page.eval("document.getElementById('play').matches(':focus-visible')"),
              "Tab reaches Play first, and its focus shows")
        page.key("Enter", "Enter", 13, "\r")
        check(page.wait("document.getElementById('play').textContent === 'Pause'", 5), "Enter on Play starts playback")
        check(page.wait("performance.getEntriesByName('orvo: first sound').length > 0", 10),
              "the first sound is heard")
        first = page.eval("performance.getEntriesByName('orvo: first sound')[0]?.duration ?? -1")
        print(f"measure: time to first sound {first:.0f} ms after Play was pressed")
        check(page.wait("document.getElementById('time').textContent.startsWith('0:01')", 5), "the position advances")

        # Seek with the keyboard: each arrow step is a second.
        page.eval("document.getElementById('position').focus()")
        for _ in range(20):
            page.key("ArrowRight", "ArrowRight", 39)
        check(page.wait("(() => { const [m, s] = document.getElementById('time').textContent.split(' / ')[0]"
                        ".split(':').map(Number); return m * 60 + s >= 20; })()", 10),
              "arrow keys on the timeline seek forward")

        # Solo channel 2: the others fall silent, channel 2 plays on.
        def level(channel):
            return page.eval(f"Number([...document.querySelectorAll('#channels li')]"
                             f".find(li => li.textContent.includes('Channel {channel}Solo'))"
                             f".querySelector('[role=meter]').getAttribute('aria-valuenow'))")
        page.eval("document.querySelector('[aria-label=\"Solo channel 2\"]').click()")
        check(page.eval("document.querySelector('[aria-label=\"Solo channel 2\"]').getAttribute('aria-pressed')") ==
              "true", "Solo shows it is pressed")
        time.sleep(2.5)
        others = [level(c) for c in (0, 1, 3, 4)]
        check(max(others) < 0.02, f"with channel 2 soloed the other channels fall silent (levels {others})")
        page.eval("document.querySelector('[aria-label=\"Solo channel 2\"]').click()")
        page.eval("document.querySelector('[aria-label=\"Mute channel 0\"]').click()")
        time.sleep(2.5)
        check(level(0) < 0.02 and max(level(c) for c in (1, 3, 4)) > 0.02,
              f"a muted channel falls silent and the others play (channel 0 at {level(0)})")
        page.eval("document.querySelector('[aria-label=\"Mute channel 0\"]').click()")

        # Drop a bad file, then a good one.
        drop = """
(async (names) => {
  const data = new DataTransfer();
  for (const name of names) data.items.add(new File([await (await fetch(name)).arrayBuffer()], name));
  window.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, cancelable: true }));
  window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, cancelable: true }));
})(%s)"""
        page.eval(drop % json.dumps(["bad.orvo"]))
        page.wait("!document.getElementById('error').hidden", 5)
        shown = page.eval("document.getElementById('error').textContent")
        check(shown == expected_message, f"a dropped bad file shows the validator's message: {shown!r}")
        before = page.eval("document.getElementById('time').textContent")
        check(page.wait(f"document.getElementById('time').textContent !== {json.dumps(before)}", 10) and
              page.eval("document.getElementById('tune-name').textContent") == "the compiled-in tune",
              "after the bad file the compiled-in tune plays on")
        page.screenshot(os.path.join(SHOTS, "desktop.png"))
        page.eval(drop % json.dumps(["tune.orvo"]))
        check(page.wait("document.getElementById('tune-name').textContent === 'tune.orvo' && "
                        "document.getElementById('error').hidden", 5), "a dropped good module replaces the tune")

        # A bank with its MIDI file: the page's builder makes the bytes that
        # orvo build makes, and the built tune plays; a broken bank gets the
        # builder's message.
        same = page.eval("""
(async () => {
  const { default: factory } = await import("./orvo-build.js");
  const b = await factory();
  const get = async (name) => new Uint8Array(await (await fetch(name)).arrayBuffer());
  const put = (bytes) => { const at = b._malloc(bytes.length + 1); b.HEAPU8.set(bytes, at); b.HEAPU8[at + bytes.length] = 0; return at; };
  const bank = await get("TUNE.toml"), midi = await get("tune.mid"), native = await get("native-build.orvo");
  const enc = new TextEncoder();
  if (!b._orvo_build(put(bank), bank.length, put(midi), midi.length, put(enc.encode("TUNE.toml")), put(enc.encode("tune.mid"))))
    return b.UTF8ToString(b._orvo_message());
  const built = b.HEAPU8.slice(b._orvo_built(), b._orvo_built() + b._orvo_built_size());
  return built.length === native.length && built.every((v, i) => v === native[i]);
})()""")
        check(same is True, f"the page's builder makes the module orvo build makes ({same})")
        page.eval(drop % json.dumps(["TUNE.toml", "tune.mid"]))
        check(page.wait("document.getElementById('tune-name').textContent === 'TUNE.orvo' && "
                        "document.getElementById('error').hidden", 10),
              "a dropped bank and MIDI file are built and replace the tune")
        before = page.eval("document.getElementById('time').textContent")
        check(page.wait(f"document.getElementById('time').textContent !== {json.dumps(before)}", 10),
              "the built tune plays")
        page.eval(drop % json.dumps(["broken.toml", "tune.mid"]))
        page.wait("!document.getElementById('error').hidden", 5)
        shown = page.eval("document.getElementById('error').textContent")
        check(shown == expected_bank_message, f"a broken bank shows the builder's message: {shown!r}")
        page.eval(drop % json.dumps(["tune.mid"]))
        page.wait("document.getElementById('error').textContent.startsWith('tune.mid:')", 5)
        check(page.eval("document.getElementById('tune-name').textContent") == "TUNE.orvo",
              "a MIDI file without its bank is refused and the tune stays")

        # End on the timeline: the tune rings out, the page says it has
        # finished, and Play starts it again from the beginning.
        page.eval("document.getElementById('position').focus()")
        page.key("End", "End", 35)
        check(page.wait("document.getElementById('status').textContent.startsWith('Finished')", 10) and
              page.eval("document.getElementById('play').textContent") == "Play",
              "after End on the timeline the tune finishes and the page says so")
        page.eval("document.getElementById('play').click()")
        check(page.wait("document.getElementById('time').textContent.startsWith('0:01')", 10),
              "Play after the end starts from the beginning")

        page.viewport(320, 800, mobile=True)
        time.sleep(0.5)
        check(page.eval("document.documentElement.scrollWidth <= 320"), "nothing sticks out at 320 px wide")
        page.screenshot(os.path.join(SHOTS, "narrow.png"))

        problems = page.problems()
        check(not problems, f"no console error or uncaught exception ({problems})")
        print(f"screenshots: {SHOTS}")
    finally:
        if browser:
            browser.close()
        if server:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
