// Test support: the configuration files of a product root as the PDV interface manager reads
// them at start-up (comunic.cnf, tilbex.ini, audit.ini, a merchant's configuration), and a free
// loopback port for its listener. Header-only; also used by the load benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "morvo_test_files.h"

namespace morvo_test {

// Bytes of a merchant's configuration file (config/<merchant>.cnf).
constexpr size_t kMerchantConfigSize = 688;

// A TCP port of loopback that nobody listens on now; 0 when none could be had.
inline int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// A comunic.cnf record of 130 bytes: the type, then the 16-bit words after it, little-endian;
// the rest zero.
inline std::string ComunicRecord(int16_t type, const std::vector<int16_t> &words = {}) {
  std::string r(130, '\0');
  auto put = [&](size_t i, int16_t v) {
    r[2 * i] = static_cast<char>(v & 0xFF);
    r[2 * i + 1] = static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  };
  put(0, type);
  for (size_t i = 0; i < words.size(); ++i) put(i + 1, words[i]);
  return r;
}

// comunic.cnf: the marker 312 (38 01) and one slot record per network (slot n = network n).
inline std::string ComunicCnf(const std::vector<int> &networks) {
  std::string c("\x38\x01", 2);
  for (int n : networks)
    c += ComunicRecord(2, {static_cast<int16_t>(n), static_cast<int16_t>(n)});
  return c;
}

// tilbex.ini of a test: the listener on `port`, the shortest start-up pause, NFC-e off; `extra`
// (more lines of [Geral], or more sections) appended.
inline std::string TilbexIni(int port, const std::string &extra = "") {
  return "[Geral]\r\nPortaTilbex=" + std::to_string(port) +
         "\r\nTempoEsperaInicializacao=1\r\nDesabilitaNFCE=1\r\n" + extra;
}

// audit.ini: the audit files in the root's audit/ directory.
inline std::string AuditIni() { return "[Geral]\r\nDiretorioAudit=\\morvo\\audit\r\n"; }

// Writes into `root`/config (which must exist) tilbex.ini (TilbexIni(port, extraIni)),
// comunic.cnf with the networks' slots, audit.ini and an all-zero configuration for each
// merchant; whether every file was written whole.
inline bool WriteManagerConfig(const std::string &root, int port, const std::vector<int> &networks,
                               const std::vector<std::string> &merchants,
                               const std::string &extraIni = "") {
  const std::string config = root + "/config/";
  bool ok = WriteFile(config + "tilbex.ini", TilbexIni(port, extraIni)) &&
            WriteFile(config + "comunic.cnf", ComunicCnf(networks)) &&
            WriteFile(config + "audit.ini", AuditIni());
  for (size_t i = 0; ok && i < merchants.size(); ++i)
    ok = WriteFile(config + merchants[i] + ".cnf", std::string(kMerchantConfigSize, '\0'));
  return ok;
}

}  // namespace morvo_test
