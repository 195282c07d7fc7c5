/*
 * Splits a flag string into arguments, reduces each to its bare switch name and looks for one name
 * among them.
 */
#include "ospite_qt/switch_motore.hpp"

#include <string>
#include <vector>

namespace ospite_qt {

namespace {

std::vector<std::string> argomenti(std::string_view flag) {
  std::vector<std::string> fuori;
  std::string corrente;
  bool in_argomento = false;
  bool tra_virgolette = false;
  for (char c : flag) {
    // Quotes are dropped and only decide whether a space splits: --a="x y" -b gives "--a=x y" and
    // "-b".
    if (c == '"') {
      tra_virgolette = !tra_virgolette;
      in_argomento = true;
    } else if (c == ' ' && !tra_virgolette) {
      if (in_argomento && !corrente.empty()) fuori.push_back(corrente);
      corrente.clear();
      in_argomento = false;
    } else {
      corrente.push_back(c);
      in_argomento = true;
    }
  }
  // The last argument has no space after it to end it, so it is added here.
  if (!corrente.empty()) fuori.push_back(corrente);
  return fuori;
}

std::string_view nome_switch(std::string_view argomento) {
  if (argomento.starts_with("--")) {
    argomento.remove_prefix(2);
  } else if (argomento.starts_with("-")) {
    argomento.remove_prefix(1);
  } else {
    return {};
  }
  return argomento.substr(0, argomento.find('='));
}

}  // namespace

bool gpu_spenta(std::string_view flag) {
  for (const std::string& a : argomenti(flag)) {
    // The whole name has to match: -disable-gpu=1 counts, --disable-gpu-compositing does not.
    if (nome_switch(a) == "disable-gpu") return true;
  }
  return false;
}

}  // namespace ospite_qt
