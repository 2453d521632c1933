// The saved configuration: the console lines that recreate the rows of every table.

#ifndef KXAGENT_SAVED_CONFIG_H_
#define KXAGENT_SAVED_CONFIG_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "atomic_file.h"
#include "korvax/configurator.h"

namespace kxagent {

// The lines WritePrimitiveState writes for each configurator, in order. False with one line in
// *error when the text could not be collected (out of memory) or a configurator could not read
// every row and value (it reported which); *text is then left as it was. The text is held
// once, in the string it ends in.
bool RenderConfiguration(const std::vector<korvax::IConfigurator*>& configurators,
                         std::string* text, std::string* error);

// Writes the lines to out as the configurators make them (in pieces of about 56 KiB), so the
// text is never whole in memory and the first lines go out before the last rows are read. False
// with one line in *error when a configurator could not read a row or value (it reported which):
// the lines before that row have been written to out, and the text is not to be used. Whatever
// can be checked before the walk (the cipher key) the caller checks first.
bool ShowConfiguration(const std::vector<korvax::IConfigurator*>& configurators, FILE* out,
                       std::string* error);

// Replaces path with the configuration (ReplaceFileWith): the lines go to the temporary file
// as the configurators write them, so the text is never whole in memory. False with one line
// in *error: "Cannot save PATH: reason" (a row or value that could not be read, or a file
// that could not be written); the previous file is then untouched and no temporary is left.
bool SaveConfiguration(FileSystem& fs, const std::vector<korvax::IConfigurator*>& configurators,
                       const std::string& path, std::string* error);

}  // namespace kxagent

#endif  // KXAGENT_SAVED_CONFIG_H_
