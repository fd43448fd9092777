// Reads the server's /metrics text (Prometheus text format) into a map from
// 'name{label="value",...}' as written to its number.

export function parseMetrics(text) {
  const samples = new Map();
  for (const line of text.split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const space = line.lastIndexOf(' ');
    if (space < 0) continue;
    samples.set(line.slice(0, space), Number(line.slice(space + 1)));
  }
  return samples;
}

// The counts the console shows, from parsed samples; a count the server does not export is
// undefined.
export function countsOf(samples) {
  return {
    connections: samples.get('treedb_open_connections'),
    streams: samples.get('treedb_open_streams'),
    waiting: samples.get('treedb_matches{state="waiting"}'),
    playing: samples.get('treedb_matches{state="playing"}'),
    players: samples.get('treedb_players'),
    storeBytes: samples.get('treedb_store_size_bytes'),
  };
}
