/*
 * Supplies the tools' default locator settings and binds four command-line options to them. A
 * caller takes default_tool_options, passes the result to add_locator_flags, and then parses: the
 * help texts are built from the values held at registration, while parsing writes into the same
 * object. That object must therefore outlive the parse. Values are checked or translated as text
 * before CLI11 converts them to the field's type.
 */
#include "locator_flags.h"

#include <cstdint>
#include <map>
#include <string>

namespace vistrel_locate {

// Fields not assigned here keep whatever LocatorOptions starts with.
LocatorOptions default_tool_options() {
  LocatorOptions options;
  options.validation = kDefaultValidation;
  options.max_side = kDefaultMaxSide;
  options.max_working_pixels = kDefaultMaxWorkingPixels;
  options.refine_corners = kDefaultRefineCorners;
  return options;
}

namespace {

// A count that is 0 (no limit) or at least `minimum`. A value that is not a number is left
// to the option's conversion, which names it.
CLI::Validator zero_or_at_least(std::int64_t minimum) {
  // CLI11 takes an empty string as success and any other text as the error. With a minimum of 100,
  // "0" and "100" pass, while "50" gives "must be 0 or at least 100".
  return CLI::Validator(
      [minimum](std::string& value) -> std::string {
        std::int64_t n = 0;
        if (!CLI::detail::lexical_cast(value, n)) return "";
        // Zero is tested separately because it lies below the minimum yet means no limit; negative
        // numbers match neither test when the minimum is positive.
        if (n == 0 || n >= minimum) return "";
        return "must be 0 or at least " + std::to_string(minimum);
      },
      "0 or >= " + std::to_string(minimum));
}

}  // namespace

void add_locator_flags(CLI::App& app, LocatorOptions& options) {
  const std::map<std::string, LocatorOptions::Validation> validations{
      {"image", LocatorOptions::Validation::image}, {"fields", LocatorOptions::Validation::fields}};
  // Read before parsing, so the help names the default and not the user's choice.
  const bool image = options.validation == LocatorOptions::Validation::image;
  // CheckedTransformer swaps the word for its enum value, ignoring case, and rejects words outside
  // the map. The empty description keeps the mapping out of the help, where type_name already
  // lists the choices.
  app.add_option("--validate", options.validation,
                 std::string("What the detector checks segments against: image (the photo's own "
                             "gradient) or fields (the networks' line-angle field, which keeps "
                             "faint sides the networks see). Default: ") +
                     (image ? "image" : "fields") +
                     "; fields delivered more of the boards of rendered test scenes, at the "
                     "calibrated confidence threshold, with no more photos without a board "
                     "reported found")
      ->transform(CLI::CheckedTransformer(validations, CLI::ignore_case).description(""))
      ->type_name("image|fields");
  app.add_option("--max-side", options.max_side,
                 "Search a photo whose long side is larger at this long side (pixels), then "
                 "refine its corners on the photo itself; 0 searches every photo at its own "
                 "size. Default: " +
                     std::to_string(options.max_side) +
                     ", which located the most phone-size test scenes, in a fraction of the "
                     "full-size time and memory")
      ->check(zero_or_at_least(LocatorOptions::kMinMaxSide))
      ->type_name("N");
  // The "(1920 x 1080)" in the help is fixed text beside a computed number, 2073600 by default; a
  // change of kDefaultMaxWorkingPixels has to be repeated there.
  app.add_option("--max-working-pixels", options.max_working_pixels,
                 "A photo that --max-side shrinks is shrunk further, aspect kept, until it has at "
                 "most this many pixels (photos --max-side leaves alone keep their size); 0 for "
                 "no bound. Default: " +
                     std::to_string(options.max_working_pixels) +
                     " (1920 x 1080), so that a 4:3 photo costs what a 16:9 one does")
      ->check(zero_or_at_least(LocatorOptions::kMinWorkingPixels))
      ->type_name("N");
  const std::map<std::string, bool> switches{{"on", true}, {"off", false}};
  // The map turns "on" or "OFF" into true or false before the bool is stored.
  app.add_option("--refine", options.refine_corners,
                 std::string("Refit each side to the photo's edge pixels at full resolution. "
                             "Default: ") +
                     (options.refine_corners ? "on" : "off"))
      ->transform(CLI::CheckedTransformer(switches, CLI::ignore_case).description(""))
      ->type_name("on|off");
}

}  // namespace vistrel_locate
