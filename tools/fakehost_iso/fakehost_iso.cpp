// fakehost_iso: a fake ISO 8583 acquirer host on 127.0.0.1 for the end-to-end tests, the load
// benchmarks and the demo, with the layout and answers of one network (roteiro_iso.h): Safra
// (the default) or Redecard. Messages travel behind a two-byte big-endian length, as the
// communication driver frames them on TCP, and behind the network's prefix: Safra's TPDU and
// the byte 0x41, Redecard's 3-byte NII header (none when the message starts with its MTI).
//
//   fakehost_iso [--rede-iso safra|redecard] [--porta N] --registro FILE [--comandos FILE]
//                [--roteiro FILE]
//
// Prints "pronto <port>" once it listens and runs until SIGTERM or SIGINT. Every message it
// receives is decoded with the isoteste codec (not the module's) and written to the log FILE
// as a text line (fakehost_iso_log.h), and answered as roteiro_iso.h says: the network's fixed
// answers (Redecard's echo) and unanswered requests take no line; others the next line of the
// script that serves its MTI; when none does, the standing line ("padrao"), when one is set;
// else no answer. Answers carry the request's prefix. The script comes from --roteiro at start
// and from lines of the command file (taken whole every 50 ms, then deleted). Command lines,
// besides script lines:
//
//   padrao <script line>          the answer of every request no script line serves
//   padrao                        no standing answer
//   sonda NSU MMDD ESTAB TERMINAL Safra: a 1604 status probe for that sale (bit 48 in the
//                                 structured form, bits 4, 7, 24, 37, 41, 42)
//   sonda [alteracoes]            Redecard: an 0600 probe (roteiro_iso::Sonda)
//   envia MTI [alteracoes]        a message of that MTI with the bits given ("N=text", "N:hex")
//   derruba                       close every open connection
//   carga N FILE...               Safra: serve the files as a table download, one 1810 per
//                                 1800, each with the next block of at most N bytes of data
//                                 (see ScriptDaCarga)
//   carga FILE                    Redecard: the table load of the file (roteiro_iso.h)
//
// Sent messages take the prefix of the last message received (the network's default before the
// first).
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fakehost.h"
#include "fakehost_registro.h"
#include "fakehost_iso_log.h"
#include "isoteste.h"
#include "qd_mem.h"
#include "qd_readfile.h"
#include "roteiro_iso.h"

namespace {

constexpr size_t kCabecalho = 2;  // the length in front of every message

struct Host {
  FakeHost *host = nullptr;
  std::string log;
  std::mutex mutex;  // the log, the standing line and the last prefix
  roteiro_iso::Roteiro roteiro;
  std::string padrao;
  const roteiro_iso::RedeIso *rede = &roteiro_iso::RedeSafra();
  std::string prefixo;
};

Host g;

void Anota(const std::string &linha) {
  std::lock_guard<std::mutex> trava(g.mutex);
  int fd = open(g.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string l = linha + "\n";
  ssize_t n = write(fd, l.data(), l.size());
  (void)n;
  close(fd);
}

void Envia(const std::string &prefixo, const isoteste::Mensagem &m) {
  std::string texto, erro;
  if (!isoteste::Codifica(g.rede->formato(), m, &texto, &erro)) {
    printf("mensagem invalida: %s\n", erro.c_str());
    fflush(stdout);
    return;
  }
  Anota(fakehost_iso::LinhaMensagem('E', prefixo, m));
  const std::string quadro = prefixo + texto;
  FakeHostEnvia(g.host, reinterpret_cast<const uint8_t *>(quadro.data()), quadro.size());
}

void Recebe(const std::string &quadro) {
  const std::string payload = quadro.size() > kCabecalho ? quadro.substr(kCabecalho) : "";
  const size_t tamanho = g.rede->tamanhoPrefixo(payload);
  if (payload.size() <= tamanho) {
    Anota("X " + fakehost_iso::Hexa(quadro));
    return;
  }
  const std::string prefixo = payload.substr(0, tamanho);
  isoteste::Mensagem pedido, resposta;
  std::string erro;
  if (!isoteste::Decodifica(g.rede->formato(), payload.substr(tamanho), &pedido, &erro)) {
    Anota("X " + fakehost_iso::Hexa(quadro));
    return;
  }
  Anota(fakehost_iso::LinhaMensagem('R', prefixo, pedido));
  std::string padrao;
  {
    std::lock_guard<std::mutex> trava(g.mutex);
    g.prefixo = prefixo;
    padrao = g.padrao;
  }
  roteiro_iso::Desfecho desfecho = roteiro_iso::Responde(*g.rede, &g.roteiro, pedido, &resposta);
  // The standing line serves only what no script line served: a silent line stays silent, and
  // what the network leaves unanswered takes no line at all.
  if (desfecho == roteiro_iso::DESFECHO_SEM_LINHA) {
    roteiro_iso::Roteiro so;
    so.Acrescenta(padrao);
    desfecho = roteiro_iso::Responde(*g.rede, &so, pedido, &resposta);
  }
  if (desfecho == roteiro_iso::DESFECHO_RESPOSTA) Envia(prefixo, resposta);
}

void AoEvento(void *, char tipo, int conexao, const uint8_t *bytes, size_t tamanho) {
  if (tipo == FAKEHOST_MENSAGEM)
    Recebe(std::string(reinterpret_cast<const char *>(bytes), tamanho));
  else
    Anota(std::string(1, tipo) + " " + std::to_string(conexao));
}

// The 1604 of a sale: bit 48 names it by NSU and MMDD in the structured form.
isoteste::Mensagem Sonda(const std::string &nsu, const std::string &mmdd,
                         const std::string &estab, const std::string &terminal) {
  const std::string bit48 = std::string("\xF0\x00\x50\x00\x01", 5) +
                            "218Postilion:MetaData216210SWITCH_KEY111" + "210SWITCH_KEY212XX" +
                            nsu + mmdd;
  return {"1604",
          {{4, "000000001000"}, {7, mmdd + "120000"}, {24, "604"}, {37, "SONDA0000001"},
           {41, terminal}, {42, estab}, {48, bit48}}};
}

// The blocks of a table download as script lines, one per 1800, in the order the files are
// given. Block data: "LL" the name's length, the name (the file's base name), "SSSSS" the file's
// size, then up to `porBloco` bytes of the file; every block of a file repeats that header,
// which the receiver skips in all but the first. Bit 71: 1 for a file's first block, its order
// within the file for the others, and 0 for the transfer's last block (an empty one after the
// last file when that file fits in its first block). False, with the reason, on a file that
// cannot be read or a header or block the fields do not hold.
bool ScriptDaCarga(size_t porBloco, const std::vector<std::string> &arquivos,
                   std::vector<std::string> *linhas, std::string *erro) {
  constexpr size_t kMaxBit72 = 999;
  std::string cabecalho;
  int numero = 0;
  auto Linha = [&](int n, const std::string &dados) {
    char bit71[16];
    snprintf(bit71, sizeof bit71, "%08d", n);
    linhas->push_back(std::string("para 1800 responde 1810 39=000 71=") + bit71 + " 72:" +
                      fakehost_iso::Hexa(cabecalho + dados));
  };
  for (const std::string &caminho : arquivos) {
    const std::string nome = caminho.substr(caminho.rfind('/') + 1);
    const int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    void *bytes = nullptr;
    size_t tamanho = 0;
    // The header's five digits bound the size.
    const QD_STATUS rc = fd < 0 ? 1 : QD_ReadFileWhole(fd, 99999, &bytes, &tamanho);
    if (fd >= 0) close(fd);
    if (rc != 0) {
      *erro = caminho + " nao lido";
      return false;
    }
    const std::string dados(static_cast<const char *>(bytes), tamanho);
    QD_MemFree(bytes);
    char texto[kMaxBit72];
    snprintf(texto, sizeof texto, "%02zu%s%05zu", nome.size(), nome.c_str(), tamanho);
    cabecalho = texto;
    if (nome.empty() || nome.size() > 99 || cabecalho.size() + porBloco > kMaxBit72) {
      *erro = "bloco de " + nome + " maior que o bit 72";
      return false;
    }
    numero = 1;
    for (size_t i = 0; i == 0 || i < tamanho; i += porBloco, ++numero)
      Linha(numero, dados.substr(i, porBloco));
  }
  if (linhas->empty()) {
    *erro = "nenhum arquivo";
    return false;
  }
  // The last block says the transfer ends; a first block cannot, as it opens its file: after a
  // last file of one block (numero is then 2) an empty block follows.
  if (numero == 2) Linha(0, "");
  else linhas->back().replace(linhas->back().find(" 71=") + 4, 8, "00000000");
  return true;
}

std::string PrefixoAtual() {
  std::lock_guard<std::mutex> trava(g.mutex);
  return g.prefixo;
}

void Executa(const std::string &linha) {
  std::istringstream in(linha);
  std::vector<std::string> p;
  for (std::string w; in >> w;) p.push_back(w);
  if (p.empty()) return;
  bool ok = true;
  if (p[0] == "padrao") {
    std::lock_guard<std::mutex> trava(g.mutex);
    g.padrao = linha.size() > 7 ? linha.substr(7) : "";
  } else if (p[0] == "sonda" && g.rede == &roteiro_iso::RedeSafra()) {
    ok = p.size() == 5;
    if (ok) Envia(PrefixoAtual(), Sonda(p[1], p[2], p[3], p[4]));
  } else if (p[0] == "sonda") {
    const isoteste::Mensagem m = roteiro_iso::Sonda(p, &ok);
    if (ok) Envia(PrefixoAtual(), m);
  } else if (p[0] == "envia" && p.size() >= 2 && p[1].size() == 4) {
    isoteste::Mensagem m{p[1], {}};
    for (size_t i = 2; ok && i < p.size(); ++i) ok = roteiro_iso::Altera(p[i], &m);
    if (ok) Envia(PrefixoAtual(), m);
  } else if (p[0] == "derruba") {
    FakeHostDerruba(g.host);
  } else if (p[0] == "carga" && p.size() >= 3 && g.rede == &roteiro_iso::RedeSafra()) {
    std::vector<std::string> linhas;
    std::string erro;
    const long porBloco = strtol(p[1].c_str(), nullptr, 10);
    ok = porBloco > 0 &&
         ScriptDaCarga(static_cast<size_t>(porBloco), {p.begin() + 2, p.end()}, &linhas, &erro);
    if (!ok) {
      printf("carga: %s\n", erro.c_str());
    } else {
      for (const std::string &l : linhas) g.roteiro.Acrescenta(l);
    }
  } else {
    g.roteiro.Acrescenta(linha);
  }
  if (!ok) printf("comando invalido: %s\n", linha.c_str());
  fflush(stdout);
}

int Uso() {
  fprintf(stderr,
          "uso: fakehost_iso [--rede-iso safra|redecard] [--porta N] --registro ARQ "
          "[--comandos ARQ] [--roteiro ARQ]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  FakeHostConfig config{};
  std::string comandos, roteiro;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 < argc && a == "--porta") {
      config.porta = static_cast<uint16_t>(atoi(argv[++i]));
    } else if (i + 1 < argc && a == "--registro") {
      g.log = argv[++i];
    } else if (i + 1 < argc && a == "--comandos") {
      comandos = argv[++i];
    } else if (i + 1 < argc && a == "--roteiro") {
      roteiro = argv[++i];
    } else if (i + 1 < argc && a == "--rede-iso") {
      g.rede = roteiro_iso::ProcuraRedeIso(argv[++i]);
      if (g.rede == nullptr) {
        fprintf(stderr, "fakehost_iso: rede ISO desconhecida: %s\n", argv[i]);
        return 2;
      }
    } else {
      return Uso();
    }
  }
  if (g.log.empty()) return Uso();
  g.prefixo = g.rede->prefixoInicial();
  if (!roteiro.empty() && !roteiro_iso::LeArquivo(roteiro, Executa)) {
    fprintf(stderr, "fakehost_iso: roteiro %s nao lido\n", roteiro.c_str());
    return 1;
  }
  sigset_t sinais = fakehost::BloqueiaSinaisParada();
  config.tipoCabecalho = 0;  // two-byte big-endian length
  config.observador = AoEvento;
  const int rc = FakeHostInicia(&config, &g.host);
  if (rc != 0) {
    fprintf(stderr, "fakehost_iso: falha %d ao escutar\n", rc);
    return 1;
  }
  FakeHostRoteiro(g.host, FAKEHOST_SILENCIO, nullptr, 0);
  if (!comandos.empty()) fakehost::LeComandosSempre(comandos, Executa);
  printf("pronto %u\n", FakeHostPorta(g.host));
  fflush(stdout);
  int sinal = 0;
  sigwait(&sinais, &sinal);
  FakeHostPara(g.host);
  return 0;
}
