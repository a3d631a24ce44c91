--- musicutil: scales, chords, note names and frequencies (MIDI note numbers throughout).
local MusicUtil = {}

MusicUtil.NOTE_NAMES = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }

MusicUtil.SCALES = {
  { name = "Major", alt_names = { "Ionian" }, intervals = { 0, 2, 4, 5, 7, 9, 11, 12 } },
  { name = "Natural Minor", alt_names = { "Minor", "Aeolian" }, intervals = { 0, 2, 3, 5, 7, 8, 10, 12 } },
  { name = "Harmonic Minor", intervals = { 0, 2, 3, 5, 7, 8, 11, 12 } },
  { name = "Melodic Minor", intervals = { 0, 2, 3, 5, 7, 9, 11, 12 } },
  { name = "Dorian", intervals = { 0, 2, 3, 5, 7, 9, 10, 12 } },
  { name = "Phrygian", intervals = { 0, 1, 3, 5, 7, 8, 10, 12 } },
  { name = "Lydian", intervals = { 0, 2, 4, 6, 7, 9, 11, 12 } },
  { name = "Mixolydian", intervals = { 0, 2, 4, 5, 7, 9, 10, 12 } },
  { name = "Locrian", intervals = { 0, 1, 3, 5, 6, 8, 10, 12 } },
  { name = "Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 12 } },
  { name = "Major Pentatonic", alt_names = { "Gagaku Ryo Sen Pou" }, intervals = { 0, 2, 4, 7, 9, 12 } },
  { name = "Minor Pentatonic", alt_names = { "Zokugaku Yo Sen Pou" }, intervals = { 0, 3, 5, 7, 10, 12 } },
  { name = "Major Bebop", intervals = { 0, 2, 4, 5, 7, 8, 9, 11, 12 } },
  { name = "Altered Scale", intervals = { 0, 1, 3, 4, 6, 8, 10, 12 } },
  { name = "Dorian Bebop", intervals = { 0, 2, 3, 4, 5, 7, 9, 10, 12 } },
  { name = "Mixolydian Bebop", intervals = { 0, 2, 4, 5, 7, 9, 10, 11, 12 } },
  { name = "Blues Scale", alt_names = { "Blues" }, intervals = { 0, 3, 5, 6, 7, 10, 12 } },
  { name = "Diminished Whole Half", intervals = { 0, 2, 3, 5, 6, 8, 9, 11, 12 } },
  { name = "Diminished Half Whole", intervals = { 0, 1, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Neapolitan Major", intervals = { 0, 1, 3, 5, 7, 9, 11, 12 } },
  { name = "Hungarian Major", intervals = { 0, 3, 4, 6, 7, 9, 10, 12 } },
  { name = "Harmonic Major", intervals = { 0, 2, 4, 5, 7, 8, 11, 12 } },
  { name = "Hungarian Minor", intervals = { 0, 2, 3, 6, 7, 8, 11, 12 } },
  { name = "Lydian Minor", intervals = { 0, 2, 4, 6, 7, 8, 10, 12 } },
  { name = "Neapolitan Minor", alt_names = { "Byzantine" }, intervals = { 0, 1, 3, 5, 7, 8, 11, 12 } },
  { name = "Major Locrian", intervals = { 0, 2, 4, 5, 6, 8, 10, 12 } },
  { name = "Leading Whole Tone", intervals = { 0, 2, 4, 6, 8, 10, 11, 12 } },
  { name = "Six Tone Symmetrical", intervals = { 0, 1, 4, 5, 8, 9, 11, 12 } },
  { name = "Balinese", intervals = { 0, 1, 3, 7, 8, 12 } },
  { name = "Persian", intervals = { 0, 1, 4, 5, 6, 8, 11, 12 } },
  { name = "East Indian Purvi", intervals = { 0, 1, 4, 6, 7, 8, 11, 12 } },
  { name = "Oriental", intervals = { 0, 1, 4, 5, 6, 9, 10, 12 } },
  { name = "Double Harmonic", intervals = { 0, 1, 4, 5, 7, 8, 11, 12 } },
  { name = "Enigmatic", intervals = { 0, 1, 4, 6, 8, 10, 11, 12 } },
  { name = "Overtone", intervals = { 0, 2, 4, 6, 7, 9, 10, 12 } },
  { name = "Eight Tone Spanish", intervals = { 0, 1, 3, 4, 5, 6, 8, 10, 12 } },
  { name = "Prometheus", intervals = { 0, 2, 4, 6, 9, 10, 12 } },
  { name = "Gagaku Rittsu Sen Pou", intervals = { 0, 2, 5, 7, 9, 10, 12 } },
  { name = "In Sen Pou", intervals = { 0, 1, 5, 2, 8, 12 } },
  { name = "Okinawa", intervals = { 0, 4, 5, 7, 11, 12 } },
  { name = "Chromatic", intervals = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 } },
}

MusicUtil.CHORDS = {
  { name = "Major", alt_names = { "Maj" }, intervals = { 0, 4, 7 } },
  { name = "Major 6", alt_names = { "Maj6" }, intervals = { 0, 4, 7, 9 } },
  { name = "Major 7", alt_names = { "Maj7" }, intervals = { 0, 4, 7, 11 } },
  { name = "Major 69", alt_names = { "Maj69" }, intervals = { 0, 4, 7, 9, 14 } },
  { name = "Major 9", alt_names = { "Maj9" }, intervals = { 0, 4, 7, 11, 14 } },
  { name = "Major 11", alt_names = { "Maj11" }, intervals = { 0, 4, 7, 11, 14, 17 } },
  { name = "Major 13", alt_names = { "Maj13" }, intervals = { 0, 4, 7, 11, 14, 17, 21 } },
  { name = "Dominant 7", intervals = { 0, 4, 7, 10 } },
  { name = "Ninth", intervals = { 0, 4, 7, 10, 14 } },
  { name = "Eleventh", intervals = { 0, 4, 7, 10, 14, 17 } },
  { name = "Thirteenth", intervals = { 0, 4, 7, 10, 14, 17, 21 } },
  { name = "Augmented", intervals = { 0, 4, 8 } },
  { name = "Augmented 7", intervals = { 0, 4, 8, 10 } },
  { name = "Sus4", intervals = { 0, 5, 7 } },
  { name = "Seventh sus4", intervals = { 0, 5, 7, 10 } },
  { name = "Minor Major 7", alt_names = { "MinMaj7" }, intervals = { 0, 3, 7, 11 } },
  { name = "Minor", alt_names = { "Min" }, intervals = { 0, 3, 7 } },
  { name = "Minor 6", alt_names = { "Min6" }, intervals = { 0, 3, 7, 9 } },
  { name = "Minor 7", alt_names = { "Min7" }, intervals = { 0, 3, 7, 10 } },
  { name = "Minor 69", alt_names = { "Min69" }, intervals = { 0, 3, 7, 9, 14 } },
  { name = "Minor 9", alt_names = { "Min9" }, intervals = { 0, 3, 7, 10, 14 } },
  { name = "Minor 11", alt_names = { "Min11" }, intervals = { 0, 3, 7, 10, 14, 17 } },
  { name = "Minor 13", alt_names = { "Min13" }, intervals = { 0, 3, 7, 10, 14, 17, 21 } },
  { name = "Diminished", alt_names = { "Dim" }, intervals = { 0, 3, 6 } },
  { name = "Diminished 7", alt_names = { "Dim7" }, intervals = { 0, 3, 6, 9 } },
  { name = "Half Diminished 7", alt_names = { "Min7b5" }, intervals = { 0, 3, 6, 10 } },
  { name = "Augmented Major 7", alt_names = { "Maj7#5" }, intervals = { 0, 4, 8, 11 } },
}

-- Every chord that fits on each degree of each scale, by index into CHORDS.
for _, scale in ipairs(MusicUtil.SCALES) do
  local in_scale = {}
  for _, interval in ipairs(scale.intervals) do
    in_scale[interval % 12] = true
  end
  scale.chords = {}
  for position, root in ipairs(scale.intervals) do
    local fitting = {}
    for index, chord in ipairs(MusicUtil.CHORDS) do
      local fits = true
      for _, x in ipairs(chord.intervals) do
        if not in_scale[(x + root) % 12] then
          fits = false
          break
        end
      end
      if fits then
        fitting[#fitting + 1] = index
      end
    end
    scale.chords[position] = fitting
  end
end

MusicUtil.SCALE_CHORD_DEGREES = {
  { name = "Major", chords = { "I", "ii", "iii", "IV", "V", "vi", "vii\u{B0}",
    "IM7", "ii7", "iii7", "IVM7", "V7", "vi7", "vii\u{F8}7" } },
  { name = "Natural Minor", chords = { "i", "ii\u{B0}", "III", "iv", "v", "VI", "VII",
    "i7", "ii\u{F8}7", "IIIM7", "iv7", "v7", "VIM7", "VII7" } },
  { name = "Harmonic Minor", chords = { "i", "ii\u{B0}", "III+", "iv", "V", "VI", "vii\u{B0}",
    "i\u{266E}7", "ii\u{F8}7", "III+M7", "iv7", "V7", "VIM7", "vii\u{B0}7" } },
  { name = "Melodic Minor", chords = { "i", "ii", "III+", "IV", "V", "vi\u{B0}", "vii\u{B0}",
    "i\u{266E}7", "ii7", "III+M7", "IV7", "V7", "vi\u{F8}7", "vii\u{F8}7" } },
  { name = "Dorian", chords = { "i", "ii", "III", "IV", "v", "vi\u{B0}", "VII",
    "i7", "ii7", "IIIM7", "IV7", "v7", "vi\u{F8}7", "VIIM7" } },
  { name = "Phrygian", chords = { "i", "II", "III", "iv", "v\u{B0}", "VI", "vii",
    "i7", "IIM7", "III7", "iv7", "v\u{F8}7", "VIM7", "vii7" } },
  { name = "Lydian", chords = { "I", "II", "iii", "iv\u{B0}", "V", "vi", "vii",
    "IM7", "II7", "iii7", "iv\u{F8}7", "VM7", "vi7", "vii7" } },
  { name = "Mixolydian", chords = { "I", "ii", "iii\u{B0}", "IV", "v", "vi", "VII",
    "I7", "ii7", "iii\u{F8}7", "IVM7", "v7", "vi7", "VIIM7" } },
  { name = "Locrian", chords = { "i\u{B0}", "II", "iii", "iv", "V", "VI", "vii",
    "i\u{F8}7", "IIM7", "iii7", "iv7", "VM7", "VI7", "vii7" } },
}

-- A scale or chord by index, or by name or alternative name, compared without regard to case.
local function lookup(list, wanted)
  if type(wanted) == "number" then
    return list[wanted]
  elseif type(wanted) ~= "string" then
    return nil
  end
  local lowered = string.lower(wanted)
  for _, entry in ipairs(list) do
    if string.lower(entry.name) == lowered then
      return entry
    end
    if entry.alt_names then
      for _, alt in ipairs(entry.alt_names) do
        if string.lower(alt) == lowered then
          return entry
        end
      end
    end
  end
  return nil
end

local function valid_root(root)
  return type(root) == "number" and root >= 0 and root <= 127
end

local function scale_walk(root, intervals, length)
  local notes = {}
  local count = #intervals
  local running_root = root
  local i = 0
  while #notes < length do
    if i > 0 and i % count == 0 then
      running_root = running_root + intervals[count]
    else
      local note = running_root + intervals[i % count + 1]
      if note > 127 then
        break
      end
      notes[#notes + 1] = note
    end
    i = i + 1
  end
  return notes
end

function MusicUtil.generate_scale(root, scale_type, octaves)
  if not valid_root(root) then
    return nil
  end
  octaves = octaves or 1
  local scale = lookup(MusicUtil.SCALES, scale_type or 1)
  if scale == nil then
    return nil
  end
  local length = octaves * #scale.intervals - (util.round(octaves) - 1)
  return scale_walk(root, scale.intervals, length)
end

function MusicUtil.generate_scale_of_length(root, scale_type, length)
  local scale = lookup(MusicUtil.SCALES, scale_type)
  if scale == nil then
    return nil
  end
  return scale_walk(root, scale.intervals, length or 8)
end

function MusicUtil.generate_chord(root, chord_type, inversion)
  if not valid_root(root) then
    return nil
  end
  local chord = lookup(MusicUtil.CHORDS, chord_type or 1)
  if chord == nil then
    return nil
  end
  local notes = {}
  for _, interval in ipairs(chord.intervals) do
    local note = root + interval
    if note > 127 then
      break
    end
    notes[#notes + 1] = note
  end
  for _ = 1, util.clamp(inversion or 0, 0, #notes - 1) do
    local lowest = table.remove(notes, 1)
    notes[#notes + 1] = lowest + 12
  end
  return notes
end

local roman_degrees = { i = 1, ii = 2, iii = 3, iv = 4, v = 5, vi = 6, vii = 7 }

local function roman_chord_name(major, markers, digits, bass)
  local seventh = digits == "7"
  if markers == "+" and seventh then
    return "Augmented 7"
  elseif markers == "+" then
    return "Augmented"
  elseif markers == "o" and seventh then
    return "Diminished 7"
  elseif markers == "o" then
    return "Diminished"
  elseif markers == "0" and seventh then
    return "Half Diminished 7"
  elseif markers == "h" and seventh then
    return "Minor Major 7"
  elseif markers == "+M" and seventh then
    return "Augmented Major 7"
  elseif markers == "M" and seventh then
    return "Major 7"
  end
  local quality = major and "Major" or "Minor"
  if seventh then
    return major and "Dominant 7" or "Minor 7"
  elseif digits == "6" and bass == "9" then
    return quality .. " 69"
  elseif digits == "6" or digits == "9" or digits == "11" or digits == "13" then
    return quality .. " " .. digits
  end
  return quality
end

function MusicUtil.generate_chord_roman(root, scale_type, roman)
  if not valid_root(root) then
    return nil
  end
  local scale = lookup(MusicUtil.SCALES, scale_type)
  if scale == nil then
    return nil
  end
  roman = roman or "I"
  roman = roman:gsub("\u{B0}", "o"):gsub("\u{BA}", "o"):gsub("%*", "o")
  roman = roman:gsub("\u{D8}", "0"):gsub("\u{F8}", "0"):gsub("\u{266E}", "h")
  local numeral, markers, digits, bass, inversion =
    roman:match("([ivxIVX]+)([%+o0hM]*)([1-9]*)%-?([1-9]?)([b-g]?)")
  if numeral == nil then
    error("no roman numeral in '" .. roman .. "'")
  end
  local degree = roman_degrees[string.lower(numeral)]
  if degree == nil then
    return nil
  end
  local major = numeral == string.upper(numeral)
  local chord_name = roman_chord_name(major, markers, digits, bass)
  local inversions = { b = 1, c = 2, d = 3, e = 4, f = 5, g = 6 }
  return MusicUtil.generate_chord(root + scale.intervals[degree], chord_name, inversions[inversion] or 0)
end

function MusicUtil.generate_chord_scale_degree(root, scale_type, degree, seventh)
  local d = util.clamp(degree, 1, 7)
  if seventh then
    d = d + 7
  end
  local scale = lookup(MusicUtil.SCALES, scale_type)
  if scale == nil then
    return nil
  end
  for _, entry in ipairs(MusicUtil.SCALE_CHORD_DEGREES) do
    if entry.name == scale.name then
      return MusicUtil.generate_chord_roman(root, scale_type, entry.chords[d])
    end
  end
  return nil
end

function MusicUtil.chord_types_for_note(note, key_root, key_type)
  if not valid_root(key_root) then
    return nil
  end
  local scale = lookup(MusicUtil.SCALES, key_type or 1)
  if scale == nil then
    return nil
  end
  local names = {}
  local offset = (note - key_root) % 12
  for position, interval in ipairs(scale.intervals) do
    if interval == offset then
      for _, index in ipairs(scale.chords[position]) do
        names[#names + 1] = MusicUtil.CHORDS[index].name
      end
      break
    end
  end
  return names
end

function MusicUtil.snap_note_to_array(note, array)
  local count = #array
  if count == 0 then
    error("snap_note_to_array: empty array")
  end
  if count == 1 or note >= array[count] then
    return array[count]
  end
  if note <= array[1] then
    return array[1]
  end
  for i = 1, count - 1 do
    local lower, upper = array[i], array[i + 1]
    if note >= lower and note <= upper then
      if upper - note < note - lower then
        return upper
      end
      return lower
    end
  end
  return array[count]
end

function MusicUtil.snap_notes_to_array(notes, array)
  for i = 1, #notes do
    notes[i] = MusicUtil.snap_note_to_array(notes[i], array)
  end
  return notes
end

function MusicUtil.note_num_to_name(note, include_octave)
  local name = MusicUtil.NOTE_NAMES[note % 12 + 1]
  if include_octave then
    name = name .. math.floor(note / 12 - 2)
  end
  return name
end

local function map_list(list, f, ...)
  local out = {}
  for i = 1, #list do
    out[i] = f(list[i], ...)
  end
  return out
end

function MusicUtil.note_nums_to_names(notes, include_octave)
  return map_list(notes, MusicUtil.note_num_to_name, include_octave)
end

function MusicUtil.note_num_to_freq(note)
  return 13.75 * 2 ^ ((note - 9) / 12)
end

function MusicUtil.note_nums_to_freqs(notes)
  return map_list(notes, MusicUtil.note_num_to_freq)
end

function MusicUtil.freq_to_note_num(freq)
  return util.clamp(math.floor(12 * math.log(freq / 440) / math.log(2) + 69.5), 0, 127)
end

function MusicUtil.freqs_to_note_nums(freqs)
  return map_list(freqs, MusicUtil.freq_to_note_num)
end

function MusicUtil.interval_to_ratio(semitones)
  return 2 ^ (semitones / 12)
end

function MusicUtil.intervals_to_ratios(list)
  return map_list(list, MusicUtil.interval_to_ratio)
end

function MusicUtil.ratio_to_interval(ratio)
  return 12 * math.log(ratio) / math.log(2)
end

function MusicUtil.ratios_to_intervals(list)
  return map_list(list, MusicUtil.ratio_to_interval)
end

return MusicUtil
