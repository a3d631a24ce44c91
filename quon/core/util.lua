--- util: small helpers for scripts (numbers, ranges, strings, files).
local util = {}

function util.dbamp(db)
  if db < -80 then
    return 0
  end
  return 10.0 ^ (db / 20)
end

function util.time()
  local seconds, microseconds = _norns.get_time()
  return seconds + microseconds / 1000000
end

local function shell_quote(text)
  return "'" .. tostring(text):gsub("'", "'\\''") .. "'"
end

function util.scandir(directory)
  local entries = {}
  local listing = io.popen('ls -pL --group-directories-first ' .. shell_quote(directory))
  if listing == nil then
    return entries
  end
  for line in listing:lines() do
    entries[#entries + 1] = line
  end
  listing:close()
  return entries
end

function util.file_exists(path)
  local file = io.open(path, "r")
  if file == nil then
    return false
  end
  file:close()
  return true
end

function util.file_size(path)
  if path == nil then
    error("util.file_size requires a path")
  end
  local file = io.open(path, "r")
  if file == nil then
    error("no file found at " .. tostring(path))
  end
  local size = file:seek("end")
  file:close()
  return size
end

function util.make_dir(path)
  os.execute("mkdir -p " .. shell_quote(path))
end

function util.os_capture(cmd, raw)
  local pipe = assert(io.popen(cmd, "r"))
  local output = assert(pipe:read("a"))
  pipe:close()
  if raw then
    return output
  end
  output = output:gsub("^%s+", ""):gsub("%s+$", ""):gsub("[\r\n]+", " ")
  return output
end

function util.string_starts(s, start)
  if s == nil then
    return false
  end
  return string.sub(s, 1, #start) == start
end

function util.trim_string_to_width(s, width)
  local function extent(text)
    return _norns.screen_text_extents(text)
  end
  if extent(s) <= width then
    return s
  end
  while #s > 0 and extent(s .. "...") > width do
    -- drop one whole UTF-8 character from the end
    local cut = #s
    while cut > 1 and (s:byte(cut) & 0xC0) == 0x80 do
      cut = cut - 1
    end
    s = s:sub(1, cut - 1)
  end
  return s .. "..."
end

function util.clamp(n, min, max)
  return math.min(max, math.max(n, min))
end

function util.linlin(slo, shi, dlo, dhi, f)
  if f <= slo then
    return dlo
  elseif f >= shi then
    return dhi
  end
  return (f - slo) / (shi - slo) * (dhi - dlo) + dlo
end

function util.linexp(slo, shi, dlo, dhi, f)
  if f <= slo then
    return dlo
  elseif f >= shi then
    return dhi
  end
  return (dhi / dlo) ^ ((f - slo) / (shi - slo)) * dlo
end

function util.explin(slo, shi, dlo, dhi, f)
  if f <= slo then
    return dlo
  elseif f >= shi then
    return dhi
  end
  return math.log(f / slo) / math.log(shi / slo) * (dhi - dlo) + dlo
end

function util.expexp(slo, shi, dlo, dhi, f)
  if f <= slo then
    return dlo
  elseif f >= shi then
    return dhi
  end
  return (dhi / dlo) ^ (math.log(f / slo) / math.log(shi / slo)) * dlo
end

function util.round(x, quant)
  if quant == 0 then
    return x
  end
  local q = quant or 1
  return math.floor(x / q + 0.5) * q
end

function util.round_up(x, quant)
  if quant == 0 then
    return x
  end
  local q = quant or 1
  return math.ceil(x / q) * q
end

function util.s_to_hms(s)
  local minutes_total = math.floor(s / 60)
  local hours = math.floor(minutes_total / 60)
  local minutes = minutes_total % 60
  local seconds = s % 60
  return string.format("%d:%02d:%02d", hours, minutes, seconds)
end

function util.degs_to_rads(d)
  return d * (math.pi / 180)
end

function util.rads_to_degs(r)
  return r * (180 / math.pi)
end

function util.acronym(name)
  local shortened = name:gsub("[%w']+", function(word)
    if word:find("^%u+$") then
      return word
    end
    return word:sub(1, 1)
  end)
  return (shortened:gsub("%s+", ""))
end

function util.wrap(n, min, max)
  if max < min then
    min, max = max, min
  end
  if n >= min and n <= max then
    return n
  end
  return (n - min) % (max - min + 1) + min
end

function util.wrap_max(n, min, max)
  if max < min then
    min, max = max, min
  end
  if n < min then
    return min
  end
  return util.wrap(n, min, max)
end

_G.util = util
return util
