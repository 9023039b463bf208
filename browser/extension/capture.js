// The extension's decisions, as pure functions of what the browser reports:
// whether a download is handed over, the Cookie header, the message for the
// host and how its answer reads. The background script and the options page
// load this file as a classic script; Node's test runner loads it as a
// CommonJS module.
"use strict";

// The native messaging host's name, as its manifests in the browsers'
// NativeMessagingHosts folders spell it.
const HOST_NAME = "hopvane";

function isHandOverScheme(url) {
    let parsed;
    try {
        parsed = new URL(url);
    } catch {
        return false;
    }
    return parsed.protocol === "http:" || parsed.protocol === "https:";
}

// The size a download announces when it starts, or -1 when it announces
// none. Chromium reports an unknown size as 0 or -1, Firefox as -1, so 0
// counts as unknown too (an empty file handed over costs nothing).
function announcedSize(item) {
    for (const value of [item.totalBytes, item.fileSize]) {
        if (Number.isFinite(value) && value > 0) return value;
    }
    return -1;
}

// Whether the browser's own download `item` (a downloads.DownloadItem) goes
// to Hopvane under `settings`. Returns {handOver, reason}; the reason says
// why a download stays with the browser.
//
// A download of unknown size is handed over: the threshold keeps small
// files in the browser, and a body whose length nobody announced is most
// often a large generated one, which Hopvane fetches to its end.
// A private (incognito) download stays: the cookies the extension can read
// are the normal profile's, not the private window's.
function captureDecision(item, settings) {
    if (!settings.capture) return { handOver: false, reason: "capture is off" };
    if (item.state !== undefined && item.state !== "in_progress") {
        return { handOver: false, reason: "the download is no longer running" };
    }
    if (!isHandOverScheme(item.url)) return { handOver: false, reason: "not an http or https URL" };
    if (item.incognito) return { handOver: false, reason: "a private window's download" };
    const size = announcedSize(item);
    if (size >= 0 && size < settings.minSizeBytes) {
        return { handOver: false, reason: `smaller than ${settings.minSizeBytes} bytes` };
    }
    return { handOver: true, reason: size < 0 ? "size unknown" : `${size} bytes` };
}

// A byte the host refuses in a header value (it would start a new header
// line), or that no browser sends in one.
const kHeaderBreak = /[\r\n\0]/;

// The Cookie header a browser would send with these cookies (as
// cookies.getAll gives them): "a=1; b=2", the longest path first as
// browsers order them, a cookie without a name as its bare value. A cookie
// holding CR, LF or NUL is left out, so one bad cookie cannot make the host
// refuse the whole job.
function cookieHeader(cookies) {
    const sound = (cookies || []).filter(
        (c) => typeof c.value === "string" && !kHeaderBreak.test(c.name || "") && !kHeaderBreak.test(c.value),
    );
    const ordered = sound
        .map((c, index) => ({ c, index }))
        .sort((a, b) => (b.c.path || "").length - (a.c.path || "").length || a.index - b.index);
    return ordered.map(({ c }) => (c.name ? `${c.name}=${c.value}` : c.value)).join("; ");
}

// The last segment of a path the browser suggests (Firefox reports the full
// target path, Chromium often nothing yet), or "".
function suggestedName(path) {
    if (typeof path !== "string") return "";
    const segments = path.split(/[/\\]/);
    return segments[segments.length - 1];
}

// The URL and referrer of a context-menu click: a link wins over the image
// it wraps; on a media element its source; on the page the page itself,
// which then has no referrer of its own to send.
function menuTarget(info) {
    const url = info.linkUrl || info.srcUrl || info.pageUrl || "";
    const referrer = info.linkUrl || info.srcUrl ? info.frameUrl || info.pageUrl || "" : "";
    return { url, referrer };
}

// The job message for the host. Only `url` is required; empty fields are
// left out, and a referrer that no browser would send (not http or https,
// or holding a line break) is dropped rather than refused.
function jobMessage({ url, referrer, cookies, filename, folder }) {
    const message = { url };
    if (referrer && isHandOverScheme(referrer) && !kHeaderBreak.test(referrer)) message.referrer = referrer;
    if (cookies) message.cookies = cookies;
    if (filename) message.filename = filename;
    if (folder) message.folder = folder;
    return message;
}

// The host's answer (or its absence) as {ok, error}. Anything but
// {"ok": true} is a failure with a message a user can read.
function readAnswer(answer) {
    if (answer && answer.ok === true) return { ok: true, error: "" };
    if (answer && typeof answer.error === "string" && answer.error) return { ok: false, error: answer.error };
    return { ok: false, error: "Hopvane gave no usable answer" };
}

if (typeof module === "object" && module.exports) {
    module.exports = {
        HOST_NAME,
        isHandOverScheme,
        announcedSize,
        captureDecision,
        cookieHeader,
        suggestedName,
        menuTarget,
        jobMessage,
        readAnswer,
    };
}
