// The desktop page: connection details and QR codes, the connection status, the approval
// dialog and the External tab. Everything it shows is rendered into #root from `state`; it
// talks to the program only through the shell's bridge.
const { invoke, listen } = window.__QUILLON__;

const POLL_INTERVAL_MS = 500;

const state = {
  connectionInfo: null,
  isConnected: false,
  connectedDevice: null,
  hasAccessibility: null,
  isCheckingAccessibility: true,
  cloudflaredStatus: null,
  tunnelInfo: null,
  isStartingTunnel: false,
  showExternal: false,
  isInstalling: false,
  installProgress: null,
  pendingRequest: null,
};

// Kept beside the state on purpose: changing it must not re-render.
let lastNotifiedRequestId = null;

// The polling tick reads these when it runs, so the timer is set up again when one changes.
const POLL_KEYS = new Set(['hasAccessibility', 'connectionInfo', 'isStartingTunnel', 'tunnelInfo']);

function setState(patch) {
  let changed = false;
  let pollingChanged = false;
  for (const [name, value] of Object.entries(patch)) {
    if (state[name] === value) continue;
    state[name] = value;
    changed = true;
    if (POLL_KEYS.has(name)) pollingChanged = true;
  }
  if (pollingChanged) restartPolling();
  if (changed) render();
}

// ---------------------------------------------------------------------------------------------
// A small element builder and an in-place patcher, so a render keeps the nodes that stay (the
// dialog does not replay its entrance, a selected field stays selected).

function h(tag, props, ...children) {
  return { tag, props: props ?? {}, key: props?.key, children };
}

function flatten(children, out = []) {
  for (const c of children) {
    if (c === null || c === undefined || c === false || c === true) continue;
    if (Array.isArray(c)) flatten(c, out);
    else out.push(typeof c === 'object' ? c : String(c));
  }
  return out;
}

function sameKind(node, v) {
  if (typeof v === 'string') return node.nodeType === Node.TEXT_NODE;
  return node.nodeType === Node.ELEMENT_NODE && node.localName === v.tag && node.__key === v.key;
}

function applyProps(el, props) {
  const old = el.__props ?? {};
  for (const name of Object.keys(old)) {
    if (name === 'key' || name in props) continue;
    if (name.startsWith('on')) el[name.toLowerCase()] = null;
    else el.removeAttribute(name);
  }
  for (const [name, value] of Object.entries(props)) {
    if (name === 'key') continue;
    if (name.startsWith('on')) {
      el[name.toLowerCase()] = value;
    } else if (value === null || value === undefined || value === false) {
      el.removeAttribute(name);
    } else if (el.getAttribute(name) !== String(value)) {
      el.setAttribute(name, String(value));
    }
  }
  el.__props = props;
}

function create(v) {
  if (typeof v === 'string') return document.createTextNode(v);
  const el = document.createElement(v.tag);
  el.__key = v.key;
  applyProps(el, v.props);
  patchChildren(el, v.children);
  return el;
}

function patchChildren(parent, children) {
  const list = flatten(children);
  const wanted = new Set(list.filter((v) => typeof v === 'object' && v.key !== undefined).map((v) => v.key));
  const keyed = new Map();
  for (const node of Array.from(parent.childNodes)) {
    if (node.__key === undefined) continue;
    if (wanted.has(node.__key)) keyed.set(node.__key, node);
    else parent.removeChild(node);
  }
  list.forEach((v, i) => {
    const here = parent.childNodes[i] ?? null;
    let match = null;
    if (typeof v === 'object' && v.key !== undefined) match = keyed.get(v.key) ?? null;
    else if (here && here.__key === undefined) match = here;
    if (match && !sameKind(match, v)) match = null;
    if (!match) {
      parent.insertBefore(create(v), here);
      return;
    }
    if (match !== here) parent.insertBefore(match, here);
    if (typeof v === 'string') {
      if (match.nodeValue !== v) match.nodeValue = v;
    } else {
      applyProps(match, v.props);
      patchChildren(match, v.children);
    }
  });
  while (parent.childNodes.length > list.length) parent.removeChild(parent.lastChild);
}

// ---------------------------------------------------------------------------------------------
// The screen

function selectWhole(event) {
  const range = document.createRange();
  range.selectNodeContents(event.currentTarget);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

function field(label, value, wrap) {
  return h('div', { class: 'field' },
    h('span', { class: 'field-label' }, label),
    h('span', { class: wrap ? 'field-value wrap' : 'field-value', onClick: selectWhole }, value));
}

function requestDialog(request) {
  return h('div', { key: 'dialog', class: 'dialog-overlay' },
    h('div', { class: 'dialog', role: 'dialog', 'aria-modal': 'true' },
      h('div', { class: 'dialog-icon' }, '📱'),
      h('h2', null, 'Connection Request'),
      h('p', { class: 'dialog-device' }, request.device_name),
      h('p', { class: 'dialog-ip' }, 'IP: ', request.ip_address),
      h('p', { class: 'dialog-question' }, 'Allow connection from this device?'),
      h('div', { class: 'dialog-buttons' },
        h('button', { class: 'allow-button', onClick: () => respond(true) }, '✓ Allow'),
        h('button', { class: 'deny-button', onClick: () => respond(false) }, '✕ Deny')),
      h('p', { class: 'dialog-note' }, 'Auto-denied after 30 seconds')));
}

function permissionWarning() {
  return h('div', { key: 'permission', class: 'permission-warning' },
    h('div', { class: 'warning-icon' }, '⚠️'),
    h('h2', null, 'Accessibility Permission Required'),
    h('p', null,
      'Keyboard and mouse control requires accessibility permission. Please enable it in System Settings.'),
    h('div', { class: 'permission-buttons' },
      h('button', { onClick: openAccessibilitySettings }, 'Open System Settings'),
      h('button', { onClick: recheckAccessibility }, 'Recheck')),
    h('div', { class: 'permission-steps' },
      h('p', null, 'Steps:'),
      h('ol', null,
        h('li', null, 'System Settings → Privacy & Security'),
        h('li', null, 'Select ', h('strong', null, '"Accessibility"')),
        h('li', null, 'Enable ', h('strong', null, '"Quillon"'), ' or ', h('strong', null, '"Terminal"')))));
}

function statusCard(s) {
  return h('div', { key: 'status', class: 'status-card' },
    h('div', { class: s.isConnected ? 'status-indicator connected' : 'status-indicator' }),
    h('span', { class: 'status-text' },
      s.isConnected ? `Connected: ${s.connectedDevice ?? ''}` : 'Waiting for connection...'),
    s.hasAccessibility === true && h('span', { class: 'permission-badge' }, '✓ Permission OK'));
}

function qrImage(base64, alt) {
  return h('div', { class: 'qr-image' }, h('img', { src: `data:image/png;base64,${base64}`, alt }));
}

function localTab(info) {
  return h('div', { key: 'local', class: 'qr-container' },
    qrImage(info.qr_code, 'QR Code'),
    h('p', { class: 'qr-note' }, 'Connect within same WiFi/network'),
    h('div', { class: 'manual-connection' },
      h('h3', null, 'Manual Connection:'),
      field('IP Address:', info.ip, false),
      field('Port:', info.port, false),
      field('Token:', info.auth_token, true)));
}

function externalTab(s) {
  if (s.tunnelInfo) {
    return h('div', { key: 'tunnel', class: 'qr-container' },
      qrImage(s.tunnelInfo.qr_code, 'External QR Code'),
      h('p', { class: 'qr-note' }, 'Connect via internet'),
      h('div', { class: 'manual-connection' },
        h('h3', null, 'Manual Connection:'),
        field('URL:', String(s.tunnelInfo.url).replace('https://', ''), true),
        field('Port:', '443', false),
        field('Token:', s.connectionInfo.auth_token, true)),
      h('button', { class: 'stop-button', onClick: stopTunnel }, 'Stop Tunnel'));
  }
  if (s.isStartingTunnel) {
    return h('div', { key: 'starting', class: 'external-setup' },
      h('div', { class: 'spinner' }),
      h('p', null, 'Starting tunnel...'));
  }
  if (s.cloudflaredStatus && !s.cloudflaredStatus.installed) {
    if (s.isInstalling) {
      return h('div', { key: 'installing', class: 'external-setup' },
        h('div', { class: 'spinner' }),
        h('p', { class: 'install-progress' }, s.installProgress ?? 'Installing...'));
    }
    // After a failed install the progress holds "Error: ..."; it is shown here so the user
    // learns why the install did not take.
    return h('div', { key: 'not-installed', class: 'external-setup' },
      h('p', { class: 'not-installed' }, 'cloudflared is not installed'),
      s.installProgress !== null && h('p', { class: 'install-error' }, s.installProgress),
      h('button', { class: 'install-button', onClick: installCloudflared }, '📥 Auto Install'),
      h('p', { class: 'install-hint' }, 'Or manual: ', h('code', null, 'brew install cloudflared')));
  }
  return h('div', { key: 'start', class: 'external-setup' },
    h('p', null, 'Enable connection from external network'),
    h('button', { class: 'start-button', onClick: startTunnel }, '🚀 Start Tunnel'));
}

function qrSection(s) {
  return h('div', { key: 'qr', class: 'qr-section' },
    h('h2', null, 'Scan QR Code to Connect'),
    h('div', { class: 'tabs' },
      h('button', { class: s.showExternal ? 'tab' : 'tab active', onClick: () => setState({ showExternal: false }) },
        '🏠 Local'),
      h('button', { class: s.showExternal ? 'tab active' : 'tab', onClick: () => setState({ showExternal: true }) },
        '🌐 External')),
    s.showExternal ? externalTab(s) : localTab(s.connectionInfo));
}

function devicesSection(s) {
  return h('div', { key: 'devices', class: 'devices-section' },
    h('h3', null, 'Connected Devices'),
    s.isConnected && s.connectedDevice
      ? h('div', { class: 'device-item' },
        h('span', { class: 'device-icon' }, '📱'),
        h('span', { class: 'device-name' }, s.connectedDevice),
        h('span', { class: 'device-state' }, '● Connected'))
      : h('p', { class: 'no-devices' }, 'No devices connected. Scan QR code with mobile app.'));
}

function render() {
  const s = state;
  patchChildren(document.getElementById('root'), [
    h('div', { class: 'container' },
      h('h1', { key: 'title' }, 'Quillon'),
      s.pendingRequest && requestDialog(s.pendingRequest),
      !s.isCheckingAccessibility && !s.hasAccessibility && permissionWarning(),
      statusCard(s),
      s.connectionInfo && qrSection(s),
      devicesSection(s)),
  ]);
}

// ---------------------------------------------------------------------------------------------
// Actions

async function respond(approved) {
  const request = state.pendingRequest;
  if (!request) return;
  try {
    await invoke('respond_to_connection', { requestId: request.request_id, approved });
  } catch (error) {
    console.error('Failed to respond to connection:', error);
  }
  // A newer request may have replaced this one while the answer was on its way: that one stays.
  if (state.pendingRequest === request) setState({ pendingRequest: null });
}

async function startTunnel() {
  setState({ isStartingTunnel: true });
  try {
    await invoke('start_tunnel');
  } catch (error) {
    console.error('Failed to start tunnel:', error);
    setState({ isStartingTunnel: false });
  }
}

async function stopTunnel() {
  try {
    await invoke('stop_tunnel');
    setState({ tunnelInfo: null, showExternal: false });
  } catch (error) {
    console.error('Failed to stop tunnel:', error);
  }
}

async function installCloudflared() {
  setState({ isInstalling: true, installProgress: 'Preparing...' });
  try {
    await invoke('install_cloudflared');
    const status = await invoke('get_cloudflared_status');
    setState({ cloudflaredStatus: status, installProgress: null });
  } catch (error) {
    console.error('Failed to install cloudflared:', error);
    setState({ installProgress: `Error: ${error}` });
  }
  setState({ isInstalling: false });
}

async function openAccessibilitySettings() {
  try {
    await invoke('open_accessibility_settings');
  } catch {
    // The answer is not used either way.
  }
}

async function recheckAccessibility() {
  try {
    setState({ hasAccessibility: await invoke('check_accessibility') });
  } catch (error) {
    console.error('Failed to check accessibility:', error);
  }
}

function playNotificationSound() {
  try {
    const Context = window.AudioContext || window.webkitAudioContext;
    const context = new Context();
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.type = 'sine';
    oscillator.frequency.value = 523.25;
    const now = context.currentTime;
    gain.gain.setValueAtTime(0.3, now);
    gain.gain.exponentialRampToValueAtTime(0.01, now + 0.3);
    oscillator.start(now);
    oscillator.stop(now + 0.3);
    // Each sound makes its own context; let it go once the tone has ended.
    oscillator.onended = () => {
      context.close().catch(() => {});
    };
    console.log('[Audio] Notification sound played');
  } catch (error) {
    console.error('[Audio] Failed to play notification sound:', error);
  }
}

// ---------------------------------------------------------------------------------------------
// Polling and events

async function tick() {
  try {
    const info = await invoke('get_connection_info');
    if (info !== null && (state.connectionInfo === null || state.connectionInfo.auth_token !== info.auth_token)) {
      // The token itself stays out of the log.
      console.log('[App] Connection info updated, new token:');
      setState({ connectionInfo: info });
    }

    const status = await invoke('get_connection_status');
    setState({ isConnected: status.connected, connectedDevice: status.device });

    if (state.hasAccessibility !== true) {
      const allowed = await invoke('check_accessibility');
      if (allowed === true) setState({ hasAccessibility: true });
    }

    if (state.isStartingTunnel === true && state.tunnelInfo === null) {
      const tunnel = await invoke('get_tunnel_info');
      if (tunnel !== null) {
        console.log('Tunnel info received via polling:', tunnel);
        setState({ tunnelInfo: tunnel, isStartingTunnel: false, showExternal: true });
      }
    }

    const request = await invoke('get_pending_request');
    if (request !== null && state.pendingRequest === null) {
      console.log('Pending request found via polling:', request);
      setState({ pendingRequest: request });
    }
  } catch (error) {
    console.error(error);
  }
}

let pollTimer = null;

function restartPolling() {
  if (pollTimer !== null) clearInterval(pollTimer);
  // Ticks do not wait for each other: slow answers make them overlap.
  pollTimer = setInterval(() => {
    void tick();
  }, POLL_INTERVAL_MS);
}

function onTunnelStarted({ payload }) {
  console.log('Tunnel started:', payload);
  setState({ tunnelInfo: payload, isStartingTunnel: false, showExternal: true });
}

function onInstallProgress({ payload }) {
  console.log('Install progress:', payload);
  setState({ installProgress: payload });
}

function onConnectionRequest({ payload }) {
  console.log('===== CONNECTION REQUEST RECEIVED =====');
  console.log('Event payload:', payload);
  console.log('Setting pendingRequest...');
  setState({ pendingRequest: payload });
  if (payload && payload.request_id !== lastNotifiedRequestId) {
    lastNotifiedRequestId = payload.request_id;
    playNotificationSound();
  }
}

let pageGone = false;
let unlisteners = [];

async function registerListeners() {
  const registered = await Promise.all([
    listen('tunnel_started', onTunnelStarted),
    listen('cloudflared_install_progress', onInstallProgress),
    listen('connection_request', onConnectionRequest),
  ]);
  if (pageGone) {
    registered.forEach((unlisten) => unlisten());
    return;
  }
  unlisteners = registered;
  console.log('Connection request listener registered');
}

function start() {
  render();

  invoke('check_accessibility').then(
    (answer) => setState({ hasAccessibility: answer, isCheckingAccessibility: false }),
    (error) => {
      console.error('Failed to check accessibility:', error);
      setState({ hasAccessibility: true, isCheckingAccessibility: false });
    });

  invoke('get_cloudflared_status').then(
    (status) => setState({ cloudflaredStatus: status }),
    (error) => {
      console.error('Failed to check cloudflared:', error);
      setState({ cloudflaredStatus: { installed: false, is_system: false, is_local: false, path: null } });
    });

  void registerListeners();
  restartPolling();

  window.addEventListener('pagehide', () => {
    pageGone = true;
    unlisteners.forEach((unlisten) => unlisten());
    unlisteners = [];
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  });
}

start();
