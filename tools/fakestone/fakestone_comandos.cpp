// fakestone_comandos: the command file's lines. A knob applies to one full path ("/a/Authorize",
// so one fakestone can stand behind several contingency URLs) for the next N calls, then the
// path answers normally again. Line forms:
//   <path> <n> atraso <ms>               answer after <ms>
//   <path> <n> status <code>             give that HTTP status
//   <path> <n> fecha                     close the connection without answering
//   <path> <n> rejeita <reason> [text]   acceptor rejection (terminal management on /Report)
//   <path> <n> corpo lixo|html|json      a body of that kind instead of the document
//   <path> <n> envio chunked|fechamento  chunked, or close-delimited, body
//   <path> <n> elemento <name> <text>    every element of that name holds the text
//   <path> <n> omite <name>              every element of that name left out
//   <path> <n> corta <bytes>             the document's last <bytes> bytes left off
//   <path> <n> goteja <ms>               the answer sent one byte every <ms> (a host that
//                                        trickles)
//   versoes <aids> <capks> <bins> <cardbrands>   table versions of the management plan
//   tabelas <file>                       terminal parameters of the configuration update
#include <stdlib.h>

#include <mutex>
#include <sstream>

#include "fakestone.h"

namespace fakestone {

namespace {

struct Knob {
  std::string caminho;
  int restantes;
  Desvio desvio;
};

struct Ajustes {
  std::mutex mutex;
  std::vector<Knob> knobs;
  std::vector<std::string> versoes{"00000001", "00000001", "00000001", "00000001"};
  std::string tabelas;
};

Ajustes &Estado() {
  static Ajustes a;
  return a;
}

std::string Resto(std::istringstream &in) {
  std::string r;
  std::getline(in >> std::ws, r);
  return r;
}

bool Inteiro(const std::string &texto, int minimo, int *valor) {
  char *fim = nullptr;
  long v = strtol(texto.c_str(), &fim, 10);
  if (texto.empty() || *fim != '\0' || v < minimo || v > 1000000) return false;
  *valor = static_cast<int>(v);
  return true;
}

// Fills the knob's departure from "<kind> <args>": "" or why not.
std::string LeDesvio(std::istringstream &in, Desvio *d) {
  std::string tipo, arg;
  in >> tipo;
  if (tipo == "atraso") {
    in >> arg;
    return Inteiro(arg, 0, &d->atrasoMs) ? "" : "atraso sem milissegundos";
  }
  if (tipo == "status") {
    in >> arg;
    return Inteiro(arg, 100, &d->status) && d->status <= 599 ? "" : "status invalido";
  }
  if (tipo == "fecha") {
    d->fecha = true;
    return "";
  }
  if (tipo == "rejeita") {
    in >> d->rjctRsn;
    d->addtlInf = Resto(in);
    d->rejeita = !d->rjctRsn.empty();
    return d->rejeita ? "" : "rejeita sem motivo";
  }
  if (tipo == "corpo") {
    in >> d->corpo;
    return d->corpo == "lixo" || d->corpo == "html" || d->corpo == "json" ? "" : "corpo invalido";
  }
  if (tipo == "envio") {
    in >> d->envio;
    return d->envio == "chunked" || d->envio == "fechamento" ? "" : "envio invalido";
  }
  if (tipo == "elemento") {
    in >> arg;
    if (arg.empty()) return "elemento sem nome";
    d->elementos.emplace_back(arg, Resto(in));
    return "";
  }
  if (tipo == "omite") {
    in >> arg;
    if (arg.empty()) return "omite sem nome";
    d->omitidos.push_back(arg);
    return "";
  }
  if (tipo == "corta") {
    in >> arg;
    return Inteiro(arg, 1, &d->corta) ? "" : "corta sem bytes";
  }
  if (tipo == "goteja") {
    in >> arg;
    return Inteiro(arg, 1, &d->gotejaMs) ? "" : "goteja sem milissegundos";
  }
  return "ajuste desconhecido: " + tipo;
}

void Junta(Desvio *total, const Desvio &d) {
  if (d.atrasoMs) total->atrasoMs = d.atrasoMs;
  if (d.status) total->status = d.status;
  if (d.fecha) total->fecha = true;
  if (d.rejeita) {
    total->rejeita = true;
    total->rjctRsn = d.rjctRsn;
    total->addtlInf = d.addtlInf;
  }
  if (!d.corpo.empty()) total->corpo = d.corpo;
  if (!d.envio.empty()) total->envio = d.envio;
  total->elementos.insert(total->elementos.end(), d.elementos.begin(), d.elementos.end());
  total->omitidos.insert(total->omitidos.end(), d.omitidos.begin(), d.omitidos.end());
  if (d.corta) total->corta = d.corta;
  if (d.gotejaMs) total->gotejaMs = d.gotejaMs;
}

}  // namespace

std::string ExecutaComando(const std::string &linha) {
  std::istringstream in(linha);
  std::string primeiro;
  in >> primeiro;
  if (primeiro.empty()) return "";
  Ajustes &a = Estado();
  if (primeiro == "versoes") {
    std::vector<std::string> v(4);
    for (std::string &s : v) in >> s;
    if (v[3].empty()) return "versoes pede quatro textos";
    std::lock_guard<std::mutex> trava(a.mutex);
    a.versoes = v;
    return "";
  }
  if (primeiro == "tabelas") {
    std::string arquivo = Resto(in);
    if (arquivo.empty()) return "tabelas sem arquivo";
    DefineArquivoTabelas(arquivo);
    return "";
  }
  if (primeiro[0] != '/') return "comando desconhecido: " + primeiro;
  std::string n;
  in >> n;
  Knob k{primeiro, 0, {}};
  if (!Inteiro(n, 1, &k.restantes)) return "numero de chamadas invalido";
  std::string erro = LeDesvio(in, &k.desvio);
  if (!erro.empty()) return erro;
  std::lock_guard<std::mutex> trava(a.mutex);
  a.knobs.push_back(k);
  return "";
}

Desvio ProximoDesvio(const std::string &caminho) {
  Ajustes &a = Estado();
  Desvio total;
  std::lock_guard<std::mutex> trava(a.mutex);
  for (auto it = a.knobs.begin(); it != a.knobs.end();) {
    if (it->caminho != caminho) {
      ++it;
      continue;
    }
    Junta(&total, it->desvio);
    it = --it->restantes == 0 ? a.knobs.erase(it) : it + 1;
  }
  return total;
}

std::vector<std::string> VersoesTabelas() {
  Ajustes &a = Estado();
  std::lock_guard<std::mutex> trava(a.mutex);
  return a.versoes;
}

std::string ArquivoTabelas() {
  Ajustes &a = Estado();
  std::lock_guard<std::mutex> trava(a.mutex);
  return a.tabelas;
}

void DefineArquivoTabelas(const std::string &arquivo) {
  Ajustes &a = Estado();
  std::lock_guard<std::mutex> trava(a.mutex);
  a.tabelas = arquivo;
}

}  // namespace fakestone
