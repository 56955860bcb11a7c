#include "locator_flags.h"

#include <map>
#include <string>

namespace vistrel_locate {

LocatorOptions default_tool_options() {
  LocatorOptions options;
  options.validation = kDefaultValidation;
  options.max_side = kDefaultMaxSide;
  options.refine_corners = kDefaultRefineCorners;
  return options;
}

void add_locator_flags(CLI::App& app, LocatorOptions& options) {
  const std::map<std::string, LocatorOptions::Validation> validations{
      {"image", LocatorOptions::Validation::image}, {"fields", LocatorOptions::Validation::fields}};
  const bool image = options.validation == LocatorOptions::Validation::image;
  app.add_option("--validate", options.validation,
                 std::string("What the detector checks segments against: fields (the networks' "
                             "line-angle field, which keeps faint sides the networks see) or "
                             "image (the photo's own gradient, the library's default) (default: ") +
                     (image ? "image" : "fields") + ")")
      ->transform(CLI::CheckedTransformer(validations, CLI::ignore_case))
      ->type_name("image|fields");
  app.add_option("--max-side", options.max_side,
                 "Search photos whose long side is larger at this long side (pixels), then "
                 "refine the corners on the photo; 0 searches every photo at its own size "
                 "(default: " +
                     std::to_string(options.max_side) + ")")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // A value that is not a number is left to the conversion, which names it.
            int n = 0;
            if (!CLI::detail::lexical_cast(value, n)) return "";
            if (n == 0 || n >= LocatorOptions::kMinMaxSide) return "";
            return "must be 0 or at least " + std::to_string(LocatorOptions::kMinMaxSide);
          },
          "0 or >= 64"))
      ->type_name("N");
  const std::map<std::string, bool> switches{{"on", true}, {"off", false}};
  app.add_option("--refine", options.refine_corners,
                 std::string("Refit each side to the photo's edge pixels at full resolution "
                             "(default: ") +
                     (options.refine_corners ? "on" : "off") + ")")
      ->transform(CLI::CheckedTransformer(switches, CLI::ignore_case))
      ->type_name("on|off");
}

}  // namespace vistrel_locate
