#include "product/profile.hpp"

namespace swathnote::product {

std::string programDirectory;

std::string templatePath(std::string_view templateName) {
    std::string path = programDirectory;
    path += templateName;
    return path;
}

}  // namespace swathnote::product
