// Shows the local connection details until the full page is in place.
const { invoke } = window.__QUILLON__;

async function refresh() {
  const info = await invoke('get_connection_info');
  const root = document.getElementById('root');
  if (!info) {
    root.textContent = 'Starting...';
    return;
  }
  root.innerHTML = '';
  const img = document.createElement('img');
  img.id = 'qr';
  img.src = 'data:image/png;base64,' + info.qr_code;
  const details = document.createElement('p');
  details.textContent = `${info.ip}:${info.port}`;
  root.append(img, details);
}

refresh();
setInterval(refresh, 500);
