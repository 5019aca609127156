// gerador_tabelas: turns the element trees of the host messages (arvores_mensagens.txt) into the
// records and binding tables of the web-service client (ws_ligacao.h), so that no table is
// written by hand.
//
//   gerador_tabelas <trees.txt> <out.h> <out.cpp>
//
// Every leaf becomes an allocated text (char *); a repeated element becomes an allocated array
// with its count beside it (qtd<Name>); a group that names a component takes that component's
// record type, shared by every group naming it; any other group gets a record of its own, named
// by its path. Each message gets a record named after its root element and a table
// Tabela<root> whose first element is that root, written as a wrapper without storage.
// Exit status 0, or 1 with a message on the standard error stream for a malformed tree file.
#include <stdio.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct No {
  std::string nome;
  bool repetido = false;
  int componente = 0;  // 0: none
  std::vector<std::unique_ptr<No>> filhos;
};

struct Arvores {
  std::vector<std::unique_ptr<No>> mensagens;       // file order
  std::map<int, std::unique_ptr<No>> componentes;   // by number
};

bool Falha(const std::string &arquivo, int linha, const std::string &texto) {
  fprintf(stderr, "%s:%d: %s\n", arquivo.c_str(), linha, texto.c_str());
  return false;
}

bool NomeValido(const std::string &nome) {
  if (nome.empty()) return false;
  for (char c : nome)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return !(nome[0] >= '0' && nome[0] <= '9');
}

// "Name", "Name (repeated)", "Name: component 4", "Name (repeated): component 45".
bool LeElemento(const std::string &texto, No *no) {
  std::string resto = texto;
  size_t doisPontos = resto.find(':');
  if (doisPontos != std::string::npos) {
    std::istringstream s(resto.substr(doisPontos + 1));
    std::string palavra;
    int numero = 0;
    std::string sobra;
    if (!(s >> palavra >> numero) || palavra != "component" || numero <= 0 || (s >> sobra))
      return false;
    no->componente = numero;
    resto = resto.substr(0, doisPontos);
  }
  const std::string marca = " (repeated)";
  if (resto.size() > marca.size() && resto.compare(resto.size() - marca.size(), marca.size(), marca) == 0) {
    no->repetido = true;
    resto.resize(resto.size() - marca.size());
  }
  no->nome = resto;
  return NomeValido(resto);
}

bool LeArvores(const std::string &arquivo, Arvores *arvores) {
  std::ifstream entrada(arquivo);
  if (!entrada) return Falha(arquivo, 0, "cannot be read");
  std::string linha;
  int numero = 0;
  std::vector<No *> pilha;  // pilha[i]: the open node at depth i (0 = message or component)
  while (std::getline(entrada, linha)) {
    ++numero;
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    size_t inicio = linha.find_first_not_of(' ');
    if (inicio == std::string::npos || linha[inicio] == '#') continue;
    if (inicio == 0) {
      std::istringstream s(linha);
      std::string tipo, nome, sobra;
      s >> tipo >> nome;
      if (s >> sobra) return Falha(arquivo, numero, "unexpected text after the name");
      auto raiz = std::make_unique<No>();
      pilha.assign(1, raiz.get());
      if (tipo == "message") {
        raiz->nome = nome;
        if (!NomeValido(nome)) return Falha(arquivo, numero, "bad message name");
        arvores->mensagens.push_back(std::move(raiz));
      } else if (tipo == "component") {
        int n = atoi(nome.c_str());
        if (n <= 0 || std::to_string(n) != nome) return Falha(arquivo, numero, "bad component number");
        if (arvores->componentes.count(n)) return Falha(arquivo, numero, "component given twice");
        raiz->nome = "ComponenteHost" + nome;
        arvores->componentes[n] = std::move(raiz);
      } else {
        return Falha(arquivo, numero, "expected \"message\" or \"component\"");
      }
      continue;
    }
    if (pilha.empty()) return Falha(arquivo, numero, "element outside a message or component");
    if (inicio % 2 != 0) return Falha(arquivo, numero, "indentation is not a multiple of two");
    size_t nivel = inicio / 2;
    if (nivel > pilha.size()) return Falha(arquivo, numero, "indentation skips a level");
    No *pai = pilha[nivel - 1];
    if (pai->componente != 0) return Falha(arquivo, numero, "a component group has no children of its own");
    auto no = std::make_unique<No>();
    if (!LeElemento(linha.substr(inicio), no.get())) return Falha(arquivo, numero, "bad element line");
    for (const auto &irmao : pai->filhos)
      if (irmao->nome == no->nome) return Falha(arquivo, numero, "element given twice in its group");
    pilha.resize(nivel);
    pilha.push_back(no.get());
    pai->filhos.push_back(std::move(no));
  }
  for (const auto &m : arvores->mensagens)
    if (m->filhos.empty()) return Falha(arquivo, 0, "message " + m->nome + " has no elements");
  std::function<bool(const No &)> confere = [&](const No &no) {
    if (no.componente != 0 && !arvores->componentes.count(no.componente))
      return Falha(arquivo, 0, "unknown component " + std::to_string(no.componente));
    for (const auto &f : no.filhos)
      if (!confere(*f)) return false;
    return true;
  };
  for (const auto &m : arvores->mensagens)
    if (!confere(*m)) return false;
  for (const auto &c : arvores->componentes)
    if (!confere(*c.second)) return false;
  return true;
}

// Writes the record types, each after the types it holds by value.
class Gerador {
 public:
  explicit Gerador(const Arvores &a) : arvores_(a) {}

  // The record type of a group node whose own record is named `proprio`.
  std::string TipoDo(const No &no, const std::string &proprio) const {
    if (no.componente != 0) return arvores_.componentes.at(no.componente)->nome;
    return proprio;
  }

  // Emits the record of a node with children (and, first, those of its child groups).
  bool EmiteRegistro(const No &no, const std::string &tipo, std::ostringstream &h,
                     std::set<std::string> &emitidos, std::set<std::string> &emAndamento) {
    if (emitidos.count(tipo)) return true;
    if (emAndamento.count(tipo)) {
      fprintf(stderr, "components hold each other: %s\n", tipo.c_str());
      return false;
    }
    emAndamento.insert(tipo);
    for (const auto &f : no.filhos) {
      if (f->componente != 0) {
        const No &c = *arvores_.componentes.at(f->componente);
        if (!EmiteRegistro(c, c.nome, h, emitidos, emAndamento)) return false;
      } else if (!f->filhos.empty()) {
        if (!EmiteRegistro(*f, tipo + "_" + f->nome, h, emitidos, emAndamento)) return false;
      }
    }
    h << "typedef struct " << tipo << " {\n";
    for (const auto &f : no.filhos) {
      bool grupo = f->componente != 0 || !f->filhos.empty();
      std::string t = grupo ? TipoDo(*f, tipo + "_" + f->nome) : std::string("char *");
      if (grupo) t += " ";
      if (f->repetido) {
        h << "  " << t << "*" << f->nome << ";\n";
        h << "  int32_t qtd" << f->nome << ";\n";
      } else {
        h << "  " << t << f->nome << ";\n";
      }
    }
    h << "} " << tipo << ";\n\n";
    emAndamento.erase(tipo);
    emitidos.insert(tipo);
    return true;
  }

  // Emits the descriptors of the children of a node whose record type is `tipo`.
  void EmiteDescritores(const No &no, const std::string &tipo, std::ostringstream &c) {
    for (const auto &f : no.filhos) {
      bool grupo = f->componente != 0 || !f->filhos.empty();
      std::string desloc = "(int32_t)offsetof(" + tipo + ", " + f->nome + ")";
      std::string repeticao = f->repetido ? "WS_REPETE_PONTEIRO" : "WS_REPETE_NAO";
      std::string contador =
          f->repetido ? "(int32_t)offsetof(" + tipo + ", qtd" + f->nome + ")" : std::string("-1");
      std::string maximo = f->repetido ? "WS_SEM_LIMITE" : "0";
      if (!grupo) {
        c << "    {\"" << f->nome << "\", WS_ELEM_SIMPLES, 1, " << desloc
          << ", WS_VALOR_TEXTO | WS_VALOR_PONTEIRO, (int32_t)sizeof(char *), -1, WS_SEM_LIMITE, "
          << repeticao << ", " << contador << ", " << maximo << "},\n";
        continue;
      }
      std::string tipoFilho = TipoDo(*f, tipo + "_" + f->nome);
      const No &filhos = f->componente != 0 ? *arvores_.componentes.at(f->componente) : *f;
      c << "    {\"" << f->nome << "\", WS_ELEM_GRUPO, 1, " << desloc
        << ", WS_VALOR_ESTRUTURA, (int32_t)sizeof(" << tipoFilho << "), -1, 0, " << repeticao
        << ", " << contador << ", " << maximo << "},\n";
      EmiteDescritores(filhos, tipoFilho, c);
      c << "    {\"" << f->nome << "\", WS_ELEM_FIM_GRUPO, 0, 0, 0, 0, -1, 0, 0, -1, 0},\n";
    }
  }

  bool Gera(const std::string &nomeCabecalho, std::string *h, std::string *c) {
    std::ostringstream sh, sc;
    std::string guarda = "STONE_MENSAGENS_HOST_H";
    sh << "/* Generated by gerador_tabelas from arvores_mensagens.txt: do not edit.\n"
       << " * The records and binding tables of the host messages; every text is allocated. */\n"
       << "#ifndef " << guarda << "\n#define " << guarda << "\n\n"
       << "#include <stddef.h>\n#include <stdint.h>\n\n#include \"ws_ligacao.h\"\n\n"
       << "namespace stone {\n\n";
    std::set<std::string> emitidos, emAndamento;
    for (const auto &m : arvores_.mensagens)
      if (!EmiteRegistro(*m, m->nome, sh, emitidos, emAndamento)) return false;
    for (const auto &m : arvores_.mensagens)
      sh << "extern const WS_ELEMENTO Tabela" << m->nome << "[];\n";
    sh << "\n/* Every message: its root element, its table and the size of its record. */\n"
       << "typedef struct TabelaMensagemHost {\n  const char *raiz;\n"
       << "  const WS_ELEMENTO *tabela;\n  size_t tamanhoRegistro;\n} TabelaMensagemHost;\n\n"
       << "#define QTD_TABELAS_MENSAGEM_HOST " << arvores_.mensagens.size() << "\n"
       << "extern const TabelaMensagemHost TabelasMensagemHost[QTD_TABELAS_MENSAGEM_HOST];\n\n"
       << "}  // namespace stone\n\n#endif\n";

    sc << "// Generated by gerador_tabelas from arvores_mensagens.txt: do not edit.\n"
       << "#include \"" << nomeCabecalho << "\"\n\nnamespace stone {\n\n";
    for (const auto &m : arvores_.mensagens) {
      sc << "const WS_ELEMENTO Tabela" << m->nome << "[] = {\n"
         << "    {\"" << m->nome << "\", WS_ELEM_INVOLUCRO, 1, 0, 0, 0, -1, 0, 0, -1, 0},\n";
      EmiteDescritores(*m, m->nome, sc);
      sc << "    {\"" << m->nome << "\", WS_ELEM_FIM_INVOLUCRO, 0, 0, 0, 0, -1, 0, 0, -1, 0},\n"
         << "    {nullptr, WS_ELEM_FIM, 0, 0, 0, 0, -1, 0, 0, -1, 0},\n};\n\n";
    }
    sc << "const TabelaMensagemHost TabelasMensagemHost[QTD_TABELAS_MENSAGEM_HOST] = {\n";
    for (const auto &m : arvores_.mensagens)
      sc << "    {\"" << m->nome << "\", Tabela" << m->nome << ", sizeof(" << m->nome << ")},\n";
    sc << "};\n\n}  // namespace stone\n";
    *h = sh.str();
    *c = sc.str();
    return true;
  }

 private:
  const Arvores &arvores_;
};

bool Grava(const std::string &arquivo, const std::string &texto) {
  std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
  saida << texto;
  saida.close();
  if (!saida) {
    fprintf(stderr, "%s: cannot be written\n", arquivo.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <trees.txt> <out.h> <out.cpp>\n", argv[0]);
    return 1;
  }
  Arvores arvores;
  if (!LeArvores(argv[1], &arvores)) return 1;
  std::string cabecalho = argv[2];
  size_t barra = cabecalho.find_last_of('/');
  std::string nomeCabecalho = barra == std::string::npos ? cabecalho : cabecalho.substr(barra + 1);
  std::string h, c;
  Gerador gerador(arvores);
  if (!gerador.Gera(nomeCabecalho, &h, &c)) return 1;
  return Grava(argv[2], h) && Grava(argv[3], c) ? 0 : 1;
}
