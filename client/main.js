// Start page until the interface proper lands: shows the product name and whether the
// song service answers.
const app = document.getElementById('app');
app.innerHTML = `
  <main style="font-family: system-ui, sans-serif; background:#0b0d12; color:#eef1f6;
               min-height:100vh; display:grid; place-items:center; margin:0">
    <div style="text-align:center">
      <h1 style="font-size:48px; margin:0 0 8px">Selvaro</h1>
      <p id="service-state" style="opacity:.7">Checking the song service…</p>
    </div>
  </main>`;
document.body.style.margin = '0';
fetch('/api/meta').then(
  (r) => { document.getElementById('service-state').textContent = r.ok ? 'Song service ready' : 'Song service answered ' + r.status; },
  () => { document.getElementById('service-state').textContent = 'Server is not running'; },
);
