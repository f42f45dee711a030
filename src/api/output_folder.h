// Where a route writes a file for its caller, and where the file is downloaded from: on the
// desktop and for the site owner a folder of the data directory (reports, exports), for a site
// visitor their own folder (FennixApp::visitor_dir), so that no visitor reads what the owner or
// another visitor had written.
#pragma once

#include <filesystem>
#include <string>

namespace fennix::api {

class Handler;

struct OutputFolder {
  std::filesystem::path dir;  // exists
  std::string url;            // "/files/…/", the download address of the folder
};

// `owners` is the folder the owner's files of this kind go to. Throws std::runtime_error when
// the folder cannot be made.
OutputFolder output_folder(Handler& h, const std::filesystem::path& owners);

// The download address of a file written into the folder.
std::string file_url(const OutputFolder& folder, const std::filesystem::path& file);

}  // namespace fennix::api
