// A Chromium started with --remote-debugging-pipe and driven over the
// DevTools protocol: the browser reads commands on its descriptor 3 and
// writes answers and events on 4, each a JSON text ended by a NUL byte.
// No port is opened, so parallel runs never meet.
"use strict";

const { spawn } = require("node:child_process");
const { EventEmitter } = require("node:events");

class Chromium extends EventEmitter {
    // Starts `executable` with `args` (the pipe switch is added) and `env`.
    // Rejects when the program cannot be started at all.
    static launch(executable, args, env) {
        return new Promise((resolve, reject) => {
            const child = spawn(executable, ["--remote-debugging-pipe", ...args], {
                env,
                stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"],
            });
            const browser = new Chromium(child);
            child.once("error", reject);
            child.once("spawn", () => resolve(browser));
        });
    }

    constructor(child) {
        super();
        this.child = child;
        this.nextId = 1;
        this.pending = new Map();
        this.stderr = "";
        this.exited = false;
        let buffered = Buffer.alloc(0);
        child.stdio[4].on("data", (chunk) => {
            buffered = Buffer.concat([buffered, chunk]);
            for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
                this.dispatch(JSON.parse(buffered.subarray(0, end).toString("utf8")));
                buffered = buffered.subarray(end + 1);
            }
        });
        // Kept bounded: a browser that logs much must not fill the memory.
        child.stdio[2].on("data", (chunk) => {
            this.stderr = (this.stderr + chunk.toString("utf8")).slice(-20000);
        });
        child.once("exit", (code, signal) => {
            this.exited = true;
            for (const { reject } of this.pending.values()) {
                reject(new Error(`the browser ended (${signal || code}) before answering`));
            }
            this.pending.clear();
            this.emit("exit", code, signal);
        });
    }

    dispatch(message) {
        if (message.id !== undefined) {
            const waiter = this.pending.get(message.id);
            if (!waiter) return;
            this.pending.delete(message.id);
            if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
            else waiter.resolve(message.result);
        } else {
            this.emit("event", message);
        }
    }

    // Sends one command, to the browser or to an attached target's session.
    send(method, params = {}, sessionId = undefined) {
        if (this.exited) return Promise.reject(new Error(`the browser has ended; ${method} not sent`));
        const id = this.nextId++;
        const message = { id, method, params };
        if (sessionId) message.sessionId = sessionId;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject, method });
            this.child.stdio[3].write(JSON.stringify(message) + "\0");
        });
    }

    // Opens a tab on `url` (or attaches to an existing target) and returns
    // the session id for its commands.
    async openTab(url) {
        const { targetId } = await this.send("Target.createTarget", { url });
        return this.attach(targetId);
    }

    async attach(targetId) {
        const { sessionId } = await this.send("Target.attachToTarget", { targetId, flatten: true });
        return sessionId;
    }

    // The value of a JavaScript expression in a session (promises awaited);
    // a thrown exception rejects with its text.
    async evaluate(sessionId, expression) {
        const r = await this.send(
            "Runtime.evaluate",
            { expression, awaitPromise: true, returnByValue: true },
            sessionId,
        );
        if (r.exceptionDetails) {
            const e = r.exceptionDetails;
            throw new Error(`${expression}: ${(e.exception && e.exception.description) || e.text}`);
        }
        return r.result.value;
    }

    // Ends the browser: politely first, then by SIGKILL.
    async close() {
        if (this.exited) return;
        const ended = new Promise((resolve) => this.once("exit", resolve));
        this.send("Browser.close").catch(() => {});
        const timer = setTimeout(() => this.child.kill("SIGKILL"), 10000);
        await ended;
        clearTimeout(timer);
    }
}

// Polls `probe` (async, returning a value or undefined/false) until it
// gives a truthy value, and returns it; rejects with `what` after
// `timeoutMs`.
async function waitFor(what, timeoutMs, probe) {
    const deadline = Date.now() + timeoutMs;
    let lastError;
    for (;;) {
        try {
            const value = await probe();
            if (value) return value;
        } catch (e) {
            lastError = e;
        }
        if (Date.now() > deadline) {
            throw new Error(
                `timed out waiting for ${what}${lastError ? ` (last: ${lastError.message})` : ""}`,
            );
        }
        await new Promise((resolve) => setTimeout(resolve, 100));
    }
}

module.exports = { Chromium, waitFor };
