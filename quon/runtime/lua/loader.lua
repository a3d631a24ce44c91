-- Loads the library modules held in package.preload and makes them globals. Receives the runtime's wall clock
-- (seconds and microseconds since 1970) as its argument.
local wallClock = ...

local extraPath = os.getenv("QUON_CORE_LUA_PATH")
if extraPath ~= nil and extraPath ~= "" then
  package.path = extraPath .. "/?.lua;" .. package.path
end

if params == nil then
  params = { set = function(self, name, value) end }
end

if _norns == nil then
  _norns = {
    get_time = wallClock,
    screen_text_extents = function(text)
      return #tostring(text)
    end,
  }
end

local function load(name)
  local ok, result = pcall(require, name)
  if not ok then
    error("failed to load core lib " .. name .. ": " .. tostring(result))
  end
  return result
end

util = load("util")
musicutil = load("musicutil")
MusicUtil = musicutil
sequins = load("sequins")
S = sequins
lattice = load("lattice")
Lattice = lattice
