--- sequins: cycling sequencers that nest, step, skip and transform.
local S = {}
local methods = {}
local mt = {}

local function is_sequins(x)
  return getmetatable(x) == mt
end

function S.is_sequins(x)
  return is_sequins(x)
end

local function as_data(t)
  if type(t) == "string" then
    local bytes = {}
    for i = 1, #t do
      bytes[i] = t:sub(i, i)
    end
    return bytes
  end
  return t
end

function S.new(t)
  local data = as_data(t)
  local s = {
    data = data,
    length = #data,
    ix = 1,
    qix = 1,
    n = 1,
    flw = {},
  }
  return setmetatable(s, mt)
end

setmetatable(S, {
  __call = function(_, t)
    return S.new(t)
  end,
})

-- A number, or the next value of a sequins used as a number.
local function draw(x)
  if is_sequins(x) then
    return (x())
  end
  return x
end

local produce

-- One step: flow modifiers first, then the value. The second result asks the parent to keep its focus.
local function step(s)
  local flw = s.flw
  local every, times, count = flw.every, flw.times, flw.count
  if every then
    every.counter = every.counter + 1
    if every.counter % draw(every.n) ~= 0 then
      return "skip", false
    end
  end
  if times then
    times.counter = times.counter + 1
    if times.counter > draw(times.n) then
      return "dead", false
    end
  end
  local hold = false
  if count then
    count.counter = count.counter + 1
    if count.counter < draw(count.n) then
      hold = true
      if every then
        every.counter = every.counter - 1
      end
    else
      count.counter = 0
    end
  end
  return produce(s), hold
end

function produce(s)
  if s.length == 0 then
    error("sequins: cannot produce a value from an empty sequins", 3)
  end
  local i = rawget(s, "qix")
  if i == nil then
    i = s.ix + draw(s.n)
  end
  i = ((i - 1) % s.length) + 1
  local value = s.data[i]
  local child_hold = false
  if is_sequins(value) then
    value, child_hold = step(value)
  end
  rawset(s, "ix", i)
  rawset(s, "qix", child_hold and i or nil)
  if value == "skip" or value == "dead" then
    return produce(s)
  end
  local fun = rawget(s, "fun")
  if fun then
    value = fun[1](value, table.unpack(fun, 2, fun.n))
  end
  return value
end

mt.__call = function(s)
  return (step(s))
end

mt.__index = function(s, key)
  if type(key) == "number" then
    return s.data[key]
  end
  return methods[key]
end

mt.__newindex = function(s, key, value)
  if type(key) == "number" then
    s.data[key] = value
  end
end

mt.__len = function(s)
  return s.length
end

mt.__tostring = function(s)
  local values = {}
  for i = 1, s.length do
    values[i] = tostring(s.data[i])
  end
  local text = "s[" .. tostring(rawget(s, "qix") or s.ix) .. "]{" .. table.concat(values, ",") .. "}"
  for kind, f in pairs(s.flw) do
    text = text .. ":" .. kind:sub(1, 1) .. "[" .. tostring(f.counter) .. "](" .. tostring(f.n) .. ")"
  end
  local fun = rawget(s, "fun")
  if fun then
    local args = {}
    for i = 2, fun.n do
      args[#args + 1] = tostring(fun[i])
    end
    text = text .. ":map(fn" .. (#args > 0 and "," .. table.concat(args, ",") or "") .. ")"
  end
  return text
end

local function arithmetic(op)
  return function(a, b)
    if not is_sequins(a) then
      error("sequins: arithmetic needs the sequins on the left", 2)
    end
    rawset(a, "fun", { n = 2, function(v, x)
      return op(v, draw(x))
    end, b })
    return a
  end
end

mt.__add = arithmetic(function(v, x) return v + x end)
mt.__sub = arithmetic(function(v, x) return v - x end)
mt.__mul = arithmetic(function(v, x) return v * x end)
mt.__div = arithmetic(function(v, x) return v / x end)
mt.__mod = arithmetic(function(v, x) return v % x end)

function methods:step(n)
  rawset(self, "n", n)
  return self
end

function methods:select(i)
  rawset(self, "qix", i)
  return self
end

function methods:peek()
  return self.data[self.ix]
end

function methods:flow(kind, n)
  self.flw[kind] = { n = n, counter = 0 }
  return self
end

function methods:every(n)
  return self:flow("every", n)
end

function methods:times(n)
  return self:flow("times", n)
end

function methods:count(n)
  return self:flow("count", n)
end

function methods:all()
  return self:count(self.length)
end

function methods:map(fn, ...)
  rawset(self, "fun", table.pack(fn, ...))
  self.fun.n = select("#", ...) + 1
  return self
end

function methods:settable(t)
  local source = is_sequins(t) and t.data or as_data(t)
  local old = self.data
  local data = {}
  for i = 1, #source do
    if is_sequins(old[i]) and is_sequins(source[i]) then
      old[i]:settable(source[i])
      data[i] = old[i]
    else
      data[i] = source[i]
    end
  end
  rawset(self, "data", data)
  rawset(self, "length", #data)
  if self.length > 0 then
    rawset(self, "ix", ((self.ix - 1) % self.length) + 1)
  end
  if is_sequins(t) then
    local merged = {}
    for kind, f in pairs(t.flw) do
      local current = self.flw[kind]
      merged[kind] = { n = f.n, counter = current and current.counter or f.counter }
    end
    rawset(self, "flw", merged)
    local fun = rawget(t, "fun")
    if fun then
      if rawget(self, "fun") == nil then
        print("new transformer")
      end
      rawset(self, "fun", fun)
    end
  end
  return self
end

local function deep_copy(value, seen)
  if type(value) ~= "table" then
    return value
  end
  if seen[value] then
    return seen[value]
  end
  local copy = {}
  seen[value] = copy
  for k, v in next, value do
    rawset(copy, deep_copy(k, seen), deep_copy(v, seen))
  end
  return setmetatable(copy, getmetatable(value))
end

function methods:copy()
  return deep_copy(self, {})
end

function methods:bake(n)
  local values = {}
  for i = 1, n or self.length do
    values[i] = self()
  end
  return S.new(values)
end

function methods:reset()
  rawset(self, "qix", 1)
  for i = 1, self.length do
    if is_sequins(self.data[i]) then
      self.data[i]:reset()
    end
  end
  for _, f in pairs(self.flw) do
    f.counter = 0
    if is_sequins(f.n) then
      f.n:reset()
    end
  end
  local fun = rawget(self, "fun")
  if fun then
    for i = 2, fun.n do
      if is_sequins(fun[i]) then
        fun[i]:reset()
      end
    end
  end
  return self
end

return S
