// Completion script templates. Each script asks the program itself for the
// candidates through the request command (see completion.h) and turns the
// directive into the shell's own options. Placeholders: @NAME@ the program,
// @FUNC@ the program name made safe for function names, @REQUEST@ the
// request command, @DESC@ 1 when descriptions are shown.
#include <cctype>
#include <string>
#include <string_view>

#include "platform/cli/completion.h"

namespace lark::cli {
namespace {

// The bash function rebuilds the words up to the cursor and adds an empty last word when the line
// is empty or ends in whitespace. It runs the first word, with a leading tilde expanded, passing
// the request command and the other words, and strips a final :N line as the directive. Bit 1
// stops with no candidates, bit 2 drops the trailing space, and bit 4 blocks the default fallback
// when nothing comes back. Typed --opt=val with cur val gives cut 6, so --opt=value is offered as
// value.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for @NAME@
#
# Load it into the running shell with:  source <(@NAME@ completion bash)

_@FUNC@_complete()
{
    local cur="${COMP_WORDS[COMP_CWORD]}"
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<< "$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    local prog="${words[0]}"
    prog="${prog/#\~/$HOME}"
    local out
    out=$("$prog" @REQUEST@ "${words[@]:1}" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<< "$out"
    local directive=0
    if [[ ${lines[${#lines[@]}-1]} =~ ^:([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        unset 'lines[${#lines[@]}-1]'
    fi
    if (( directive & 1 )); then
        return 0
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi

    # bash splits the word being completed at characters such as = and :;
    # candidates are cut to the part after the split.
    local typed="${words[${#words[@]}-1]}"
    local cut=0
    if [[ ${#typed} -gt ${#cur} && $typed == *"$cur" ]]; then
        cut=$(( ${#typed} - ${#cur} ))
    fi

    local -a names=() descs=()
    local l
    for l in "${lines[@]}"; do
        [[ -z $l ]] && continue
        names+=("${l%%$'\t'*}")
        if [[ $l == *$'\t'* ]]; then descs+=("${l#*$'\t'}"); else descs+=(""); fi
    done

    COMPREPLY=()
    if (( ${#names[@]} == 0 )); then
        if (( !(directive & 4) )); then
            compopt -o default 2>/dev/null
        fi
        return 0
    fi
    local i n width=0
    if (( @DESC@ && ${#names[@]} > 1 )) && [[ ${COMP_TYPE:-} == 63 ]]; then
        # Listing the candidates: show each description beside its name.
        for n in "${names[@]}"; do
            (( ${#n} > width )) && width=${#n}
        done
        for i in "${!names[@]}"; do
            n="${names[i]:cut}"
            if [[ -n ${descs[i]} ]]; then
                COMPREPLY+=("$(printf '%-*s  (%s)' $(( width - cut )) "$n" "${descs[i]}")")
            else
                COMPREPLY+=("$n")
            fi
        done
    else
        for n in "${names[@]}"; do
            COMPREPLY+=("${n:cut}")
        done
    fi
    return 0
}

complete -F _@FUNC@_complete @NAME@
)SCRIPT";

// The zsh function sends words 2 through CURRENT, so the word under the cursor is passed even when
// it is empty, and runs the first word after tilde and glob expansion. Colons in names are escaped
// because _describe reads name:description pairs. With no candidates, bit 4 returns failure and
// otherwise _files offers paths; bit 2 passes -S '' so no suffix is added.
constexpr std::string_view kZsh = R"SCRIPT(#compdef @NAME@
# zsh completion for @NAME@
#
# Load it into the running shell with:  source <(@NAME@ completion zsh)

_@FUNC@() {
    local -a request lines described
    local out directive=0 l name desc
    request=("${(@)words[2,CURRENT]}")
    out=$(${~words[1]} @REQUEST@ "${(@)request}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :<-> ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    (( directive & 1 )) && return 1
    for l in "${lines[@]}"; do
        [[ -z $l ]] && continue
        name=${l%%$'\t'*}
        desc=""
        [[ $l == *$'\t'* ]] && desc=${l#*$'\t'}
        name=${name//:/\\:}
        if (( @DESC@ )) && [[ -n $desc ]]; then
            described+=("$name:$desc")
        else
            described+=("$name")
        fi
    done
    if (( ${#described} == 0 )); then
        (( directive & 4 )) && return 1
        _files
        return
    fi
    if (( directive & 2 )); then
        _describe -t @FUNC@ '@NAME@' described -S ''
    else
        _describe -t @FUNC@ '@NAME@' described
    fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @NAME@
fi
)SCRIPT";

// The fish function sends the tokens before the cursor and then the current token in quotes, so an
// empty token still reaches the program. Once a final :N line is removed, the name, tab,
// description lines are printed unchanged for fish to read. The -f option turns off file names;
// paths come back through __fish_complete_path only when no lines remain and bit 4 is clear.
constexpr std::string_view kFish = R"SCRIPT(# fish completion for @NAME@
#
# Load it into the running shell with:  @NAME@ completion fish | source

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l current (commandline -ct)
    set -l lines ($prog @REQUEST@ $tokens "$current" 2>/dev/null)
    or return
    set -l directive 0
    if test (count $lines) -gt 0; and string match -qr '^:[0-9]+$' -- $lines[-1]
        set directive (string sub -s 2 -- $lines[-1])
        set -e lines[-1]
    end
    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (count $lines) -eq 0
        if test (math "bitand($directive, 4)") -eq 0
            __fish_complete_path "$current"
        end
        return
    end
    printf '%s\n' $lines
end

complete -c @NAME@ -f -a '(__@FUNC@_complete)'
)SCRIPT";

// The script block cuts the command text at the cursor and splits it on whitespace. It adds an
// empty word when the text ends in whitespace. Each result uses the name as both the inserted and
// the listed text, with the description, or else the name, as its tooltip. Returning '' rather
// than nothing is how bits 1 and 4 keep PowerShell from completing file names.
constexpr std::string_view kPowershell = R"SCRIPT(# powershell completion for @NAME@
#
# Load it into the running session with:
#   @NAME@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $line = $CommandAst.Extent.ToString()
    $end = $CursorPosition - $CommandAst.Extent.StartOffset
    if ($end -lt $line.Length) { $line = $line.Substring(0, $end) }
    $words = @($line.Trim() -split '\s+')
    $prog = $words[0]
    $rest = @()
    if ($words.Length -gt 1) { $rest = @($words[1..($words.Length - 1)]) }
    if ($line -match '\s$') {
        # An empty word is being completed; older versions drop '' when
        # calling a program, so it is passed as "" there.
        if ($PSVersionTable.PSVersion -lt [version]'7.3') { $rest += '""' } else { $rest += '' }
    }
    $out = @(& $prog @REQUEST@ @rest 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -match '^:(\d+)$') {
        $directive = [int]$Matches[1]
        if ($out.Count -gt 1) { $out = @($out[0..($out.Count - 2)]) } else { $out = @() }
    }
    if ($directive -band 1) { return '' }
    $results = @()
    foreach ($l in $out) {
        if ($l -eq '') { continue }
        $parts = $l -split "`t", 2
        $name = $parts[0]
        $desc = $name
        if (@DESC@ -and $parts.Length -gt 1 -and $parts[1] -ne '') { $desc = $parts[1] }
        $results += [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
    }
    if ($results.Count -eq 0) {
        # Nothing returned lets PowerShell complete file names.
        if ($directive -band 4) { return '' }
        return
    }
    $results
}
)SCRIPT";

// Scans the template once from left to right, and inserted values are never scanned again. A name
// that itself contains a placeholder is therefore copied as it stands, and an @ that starts none
// of the four keys is copied like any other character.
std::string fill(std::string_view tmpl, std::string_view name, bool descriptions) {
  std::string func;
  // Any byte that isalnum rejects becomes an underscore, so my-tool gives my_tool and the bash
  // function _my_tool_complete. The cast keeps bytes above 127 out of the negative values that
  // isalnum does not accept.
  for (char c : name) func += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  // The same flag chooses the request command and the 1 or 0 put in for @DESC@.
  const std::string request(descriptions ? kCompleteCommand : kCompleteNoDescCommand);
  const std::pair<std::string_view, std::string> subst[] = {
      {"@NAME@", std::string(name)}, {"@FUNC@", func}, {"@REQUEST@", request}, {"@DESC@", descriptions ? "1" : "0"}};
  std::string out;
  out.reserve(tmpl.size() + 256);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    bool replaced = false;
    if (tmpl[pos] == '@') {
      for (const auto& [key, value] : subst) {
        if (tmpl.substr(pos, key.size()) == key) {
          out += value;
          pos += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[pos++];
  }
  return out;
}

}  // namespace

std::string bashScript(std::string_view name, bool descriptions) { return fill(kBash, name, descriptions); }
std::string zshScript(std::string_view name, bool descriptions) { return fill(kZsh, name, descriptions); }
std::string fishScript(std::string_view name, bool descriptions) { return fill(kFish, name, descriptions); }
std::string powershellScript(std::string_view name, bool descriptions) {
  return fill(kPowershell, name, descriptions);
}

}  // namespace lark::cli
