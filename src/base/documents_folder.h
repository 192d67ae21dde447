#pragma once

#include <QString>

#include <stdexcept>

namespace tev {

class DocumentsFolderError : public std::runtime_error {
public:
    DocumentsFolderError() : std::runtime_error("Ne mogu da nađem lokaciju foldera Documents !") {}
};

// The user's documents folder, with "/" between its parts: on Windows the Documents special folder
// (FOLDERID_Documents), elsewhere XDG_DOCUMENTS_DIR (usually ~/Documents). Throws
// DocumentsFolderError when the system cannot name one.
QString DocumentsFolder();

} // namespace tev
