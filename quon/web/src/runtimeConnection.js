// The websocket to the live-coding runtime that served this page: one socket, reopened 1.2 s after it closes.

export const reconnectDelayMs = 1200;

export function runtimeSocketUrl(location) {
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  return `${scheme}://${location.host}/`;
}

export function makeRequestId() {
  let suffix = "";
  while (suffix.length < 6) suffix += Math.floor(Math.random() * 36).toString(36);
  return `req_${Date.now()}_${suffix}`;
}

export class RuntimeConnection {
  // onStatus(state): "connecting", "connected" or "disconnected"; onMessage(message): every parsed JSON object.
  constructor(url, { onStatus, onMessage }) {
    this.url = url;
    this.onStatus = onStatus;
    this.onMessage = onMessage;
    this.socket = null;
    this.reconnectTimer = null;
    this.closedByPage = false;
  }

  open() {
    this.closedByPage = false;
    if (this.socket === null) this.onStatus("connecting");
    this.connect();
  }

  connect() {
    this.reconnectTimer = null;
    const socket = new WebSocket(this.url);
    this.socket = socket;
    socket.addEventListener("open", () => {
      this.onStatus("connected");
      socket.send(JSON.stringify({ type: "hello", protocolVersion: "1", clientName: "vorl-web" }));
    });
    socket.addEventListener("message", (event) => {
      if (typeof event.data !== "string") return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message !== null && typeof message === "object") this.onMessage(message);
    });
    socket.addEventListener("close", () => {
      if (this.socket !== socket) return;
      this.onStatus("disconnected");
      if (!this.closedByPage) this.reconnectTimer = setTimeout(() => this.connect(), reconnectDelayMs);
    });
  }

  isOpen() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  // Sends one request; false when the runtime is not connected (nothing is queued for later).
  send(message) {
    if (!this.isOpen()) return false;
    this.socket.send(JSON.stringify(message));
    return true;
  }

  close() {
    this.closedByPage = true;
    clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    const socket = this.socket;
    this.socket = null;
    if (socket !== null) socket.close();
  }
}
