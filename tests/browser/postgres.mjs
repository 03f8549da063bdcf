// A PostgreSQL 15 of a test's own, from Debian's postgresql-15: initdb in a
// temporary folder, started on a free port of 127.0.0.1, trust
// authentication. PostgreSQL refuses to run as root: then it runs as the user
// postgres that the package makes.

import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort } from './support.mjs';

const binDir = '/usr/lib/postgresql/15/bin';

function asOwner(program, args) {
  const command = path.join(binDir, program);
  const [file, all] = process.getuid() === 0 ? ['/sbin/runuser', ['-u', 'postgres', '--', command, ...args]] : [command, args];
  return execFileSync(file, all, { cwd: '/', encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

export async function startPostgres() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'talvero-pg-'));
  chmodSync(dir, 0o755);
  if (process.getuid() === 0) {
    const uid = Number(execFileSync('id', ['-u', 'postgres'], { encoding: 'utf8' }));
    const gid = Number(execFileSync('id', ['-g', 'postgres'], { encoding: 'utf8' }));
    chownSync(dir, uid, gid);
  }
  const data = path.join(dir, 'data');
  const port = await freePort();
  asOwner('initdb', ['-D', data, '--auth=trust', '-U', 'postgres', '-E', 'UTF8', '--locale=C']);
  asOwner('pg_ctl', ['-D', data, '-l', path.join(dir, 'server.log'), '-w', '-t', '60', '-o',
    `-p ${port} -c listen_addresses=127.0.0.1 -k ${dir}`, 'start']);
  return {
    conninfo: `host=127.0.0.1 port=${port} user=postgres dbname=postgres`,
    stop() {
      try {
        asOwner('pg_ctl', ['-D', data, '-m', 'immediate', '-w', 'stop']);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  };
}
