// Defines the page's bridge to the host before any page script runs.
// Replies arrive as JSON text and are parsed, never run; a failure rejects with the host's plain text.
(function (config) {
    'use strict';
    const channel = window.webkit.messageHandlers.kelvo;
    const listeners = new Map();

    function invoke(name, args, options) {
        void options;
        let message;
        try {
            message = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
        } catch (error) {
            return Promise.reject(String(error && error.message ? error.message : error));
        }
        return channel.postMessage(message).then(
            (reply) => JSON.parse(reply),
            (error) => {
                throw error && typeof error.message === 'string' ? error.message : String(error);
            },
        );
    }

    function convertFileSrc(path, protocol) {
        const encoded = encodeURIComponent(String(path));
        if (protocol === undefined || protocol === 'asset') return config.assetBase + encoded;
        return `${protocol}://localhost/${encoded}`;
    }

    function listen(name, callback) {
        const key = String(name);
        const entry = { callback };
        if (!listeners.has(key)) listeners.set(key, new Set());
        listeners.get(key).add(entry);
        return () => {
            listeners.get(key)?.delete(entry);
        };
    }

    function deliver(name, payloadText) {
        const entries = listeners.get(name);
        if (!entries) return;
        const payload = JSON.parse(payloadText);
        for (const entry of [...entries]) {
            try {
                entry.callback(payload);
            } catch (error) {
                console.error(error);
            }
        }
    }

    const fixed = { configurable: false, enumerable: false, writable: false };
    Object.defineProperty(window, '__KELVO__', {
        ...fixed,
        value: Object.freeze({ invoke, convertFileSrc, listen }),
    });
    Object.defineProperty(window, '__KELVO_SHELL__', { ...fixed, value: true });
    Object.defineProperty(window, '__KELVO_DELIVER__', { ...fixed, value: deliver });
})
