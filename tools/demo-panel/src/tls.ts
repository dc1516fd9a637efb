// The demo panel's own certificate authority and server certificate, made fresh at every start
// with the openssl tool into a private directory (0700, keys 0600). The client trusts the CA
// through ORVALO_EXTRA_CA_FILE; nothing else is ever asked to trust it.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmod, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
// Key generation and signing take well under a second; this is the limit for each call.
const OPENSSL_TIMEOUT_MS = 20_000;

export interface Certificates {
  caFile: string;
  cert: Buffer;
  key: Buffer;
  ca: Buffer;
}

async function openssl(args: string[], cwd: string): Promise<void> {
  await run("openssl", args, { cwd, timeout: OPENSSL_TIMEOUT_MS });
}

// `extraIps` are further addresses the server certificate names besides the loopback ones.
export async function createCertificates(stateDir: string, extraIps: string[] = []): Promise<Certificates> {
  const dir = resolve(stateDir);
  await mkdir(dir, { recursive: true, mode: 0o700 });
  await chmod(dir, 0o700);
  for (const name of ["ca.key", "server.key", "server.csr", "server.ext"]) await rm(join(dir, name), { force: true });

  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  await openssl(
    ["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Orvalo Demo Panel CA",
      "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
    dir,
  );
  await openssl(["req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], dir);
  await writeFile(
    join(dir, "server.ext"),
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n" +
      "subjectAltName=" + ["IP:127.0.0.1", "IP:::1", ...extraIps.map((ip) => "IP:" + ip), "DNS:localhost"].join(",") + "\n",
    { mode: 0o600 },
  );
  await openssl(
    ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", "0x" + randomBytes(12).toString("hex"),
      "-days", "30", "-out", "server.pem", "-extfile", "server.ext"],
    dir,
  );
  for (const name of ["ca.key", "server.key"]) await chmod(join(dir, name), 0o600);
  // The CA key is needed only to sign the one server certificate.
  await rm(join(dir, "ca.key"), { force: true });
  await rm(join(dir, "server.csr"), { force: true });
  await rm(join(dir, "server.ext"), { force: true });

  return {
    caFile: join(dir, "ca.pem"),
    ca: await readFile(join(dir, "ca.pem")),
    cert: await readFile(join(dir, "server.pem")),
    key: await readFile(join(dir, "server.key")),
  };
}
